; The stub's job done by NSIS, as the comparison for size and install time:
; silent, no pages, no uninstaller; put the payload into the program-files
; folder's "Tessaline" as Tessaline.exe and start it with /install without
; waiting. It does not ask a running copy to close: the measured runs are
; first installs, where there is none.
;
;   makensis -DARCH=x86|amd64 -DCOMPRESSOR=zlib|lzma -DPAYLOAD=<file>
;            -DOUTFILE=<installer.exe> Installer.nsi

!ifndef ARCH | COMPRESSOR | PAYLOAD | OUTFILE
  !error "define ARCH, COMPRESSOR, PAYLOAD and OUTFILE"
!endif

Unicode true
Target ${ARCH}-unicode
; /FINAL: no later SetCompressor may change it; not solid, the stub's own
; compression is one stream per file too.
SetCompressor /FINAL ${COMPRESSOR}

Name "Tessaline"
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel admin
; The payload's modification time would otherwise be stored in the
; installer, and the same inputs would not give the same bytes.
SetDateSave off

!if ${ARCH} == amd64
  InstallDir "$PROGRAMFILES64\Tessaline"
!else
  InstallDir "$PROGRAMFILES\Tessaline"
!endif

Section
  SetOutPath "$INSTDIR"
  File "/oname=Tessaline.exe" "${PAYLOAD}"
  Exec '"$INSTDIR\Tessaline.exe" /install'
SectionEnd
