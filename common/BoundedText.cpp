#include "common/BoundedText.h"

HRESULT CopyBounded(char16_t* dest, std::size_t capacity, const char16_t* source) {
  if (capacity == 0) return E_INVALIDARG;
  for (std::size_t i = 0; i < capacity; ++i) {
    if (source[i] == 0) {
      dest[i] = 0;
      return S_OK;
    }
    dest[i] = source[i];
  }
  dest[capacity - 1] = 0;
  return STRSAFE_E_INSUFFICIENT_BUFFER;
}

namespace {

// Where formatted text goes: room for `limit` units (capacity less the
// terminator); `overflowed` is set by the first unit that does not fit, after
// which nothing more is stored.
struct Output {
  char16_t* dest;
  std::size_t limit;
  std::size_t length;
  bool overflowed;
};

void Put(Output& out, char16_t unit) {
  if (out.overflowed) return;
  if (out.length == out.limit) {
    out.overflowed = true;
    return;
  }
  out.dest[out.length++] = unit;
}

void PutString(Output& out, const char16_t* text) {
  for (; *text != 0 && !out.overflowed; ++text) Put(out, *text);
}

void PutDecimal(Output& out, int value) {
  // Work on the magnitude as unsigned so that INT_MIN has no overflow.
  unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char16_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) Put(out, u'-');
  while (count > 0) Put(out, digits[--count]);
}

}  // namespace

HRESULT FormatBoundedList(char16_t* dest, std::size_t capacity, const char16_t* format,
                          std::va_list arguments) {
  if (capacity == 0) return E_INVALIDARG;
  Output out{dest, capacity - 1, 0, false};
  for (const char16_t* unit = format; *unit != 0 && !out.overflowed; ++unit) {
    if (*unit == u'%' && unit[1] == u's') {
      PutString(out, va_arg(arguments, const char16_t*));
      ++unit;
    } else if (*unit == u'%' && unit[1] == u'd') {
      PutDecimal(out, va_arg(arguments, int));
      ++unit;
    } else if (*unit == u'%' && unit[1] == u'%') {
      Put(out, u'%');
      ++unit;
    } else {
      Put(out, *unit);
    }
  }
  dest[out.length] = 0;
  return out.overflowed ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT FormatBounded(char16_t* dest, std::size_t capacity, const char16_t* format, ...) {
  if (capacity > STRSAFE_MAX_CCH) return E_INVALIDARG;
  std::va_list arguments;
  va_start(arguments, format);
  HRESULT status = FormatBoundedList(dest, capacity, format, arguments);
  va_end(arguments);
  return status;
}
