# Writes the text of INPUT as a C++ raw string literal to OUTPUT, for a unit
# to #include. The manifest holds no ")manifest" of its own.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT} "R\"manifest(${text})manifest\"\n")
