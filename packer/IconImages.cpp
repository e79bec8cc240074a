#include "packer/IconImages.h"

#include <algorithm>
#include <cstdint>

#include "packer/ImageBytes.h"

namespace {

constexpr std::uint16_t IconType = 3;
constexpr std::uint16_t GroupIconType = 14;
constexpr std::uint16_t GroupId = 101;
constexpr std::uint32_t Sizes[] = {48, 32, 16};
const unsigned char PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Form {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
};

std::uint32_t Big32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
         bytes[at + 3];
}

// Empty when the image is neither a PNG nor a bitmap.
std::string ImageForm(const std::vector<unsigned char>& image, Form* form) {
  if (image.size() >= 8 && std::equal(PngSignature, PngSignature + 8, image.begin())) {
    if (image.size() < 33 || image[12] != 'I' || image[13] != 'H' || image[14] != 'D' ||
        image[15] != 'R') {
      return "a PNG image without its header";
    }
    form->width = Big32(image, 16);
    form->height = Big32(image, 20);
    // Colour type 6 is RGBA; only 8-bit RGBA is 32 bits per pixel.
    form->bits = image[25] == 6 ? image[24] * 4u : image[24];
    return std::string();
  }
  if (image.size() < 40 || Get32(image, 0) < 40) {
    return "an image that is neither a PNG nor a bitmap";
  }
  // A bitmap's height counts its colour image and its mask.
  form->width = Get32(image, 4);
  form->height = static_cast<std::uint32_t>(static_cast<std::int32_t>(Get32(image, 8)) / 2);
  form->bits = Get16(image, 14);
  return std::string();
}

}  // namespace

bool AddIconResources(const std::vector<unsigned char>& ico, const std::string& path,
                      std::uint16_t language, std::vector<Resource>* resources,
                      std::string* error) {
  const std::string icon = "icon '" + path + "'";
  if (ico.size() < 6 || Get16(ico, 0) != 0 || Get16(ico, 2) != 1) {
    *error = icon + " is not an .ico file (no icon directory)";
    return false;
  }
  const std::size_t count = Get16(ico, 4);
  if (count == 0 || ico.size() < 6 + 16 * count) {
    *error = icon + " is not an .ico file (its directory is cut short)";
    return false;
  }
  std::vector<std::vector<unsigned char>> images;
  std::vector<Form> forms;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t size = Get32(ico, 6 + 16 * i + 8);
    const std::uint64_t offset = Get32(ico, 6 + 16 * i + 12);
    if (offset + size > ico.size()) {
      *error = icon + ": image " + std::to_string(i + 1) + " runs past the end of the file";
      return false;
    }
    images.emplace_back(ico.begin() + static_cast<std::ptrdiff_t>(offset),
                        ico.begin() + static_cast<std::ptrdiff_t>(offset + size));
    forms.emplace_back();
    const std::string problem = ImageForm(images.back(), &forms.back());
    if (!problem.empty()) {
      *error = icon + ": image " + std::to_string(i + 1) + " is " + problem;
      return false;
    }
  }
  std::vector<std::size_t> chosen;
  std::string missing;
  for (std::uint32_t size : Sizes) {
    std::size_t found = 0;
    while (found < count && !(forms[found].width == size && forms[found].height == size &&
                              forms[found].bits == 32)) {
      ++found;
    }
    if (found < count) {
      chosen.push_back(found);
    } else {
      missing +=
          (missing.empty() ? "" : " or ") + std::to_string(size) + "x" + std::to_string(size);
    }
  }
  if (!missing.empty()) {
    std::string held;
    for (const Form& form : forms) {
      held += (held.empty() ? "" : ", ") + std::to_string(form.width) + "x" +
              std::to_string(form.height) + " at " + std::to_string(form.bits) + " bpp";
    }
    *error = icon + " has no " + missing + " image at 32 bits per pixel (it holds " + held + ")";
    return false;
  }
  // GRPICONDIR: reserved, type 1 (icon), count; then per image its size,
  // no palette, one plane, 32 bits, its length and its RT_ICON id.
  std::vector<unsigned char> group;
  Append16(&group, 0);
  Append16(&group, 1);
  Append16(&group, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<unsigned char>& image = images[chosen[i]];
    group.push_back(static_cast<unsigned char>(Sizes[i]));
    group.push_back(static_cast<unsigned char>(Sizes[i]));
    group.push_back(0);
    group.push_back(0);
    Append16(&group, 1);
    Append16(&group, 32);
    Append32(&group, static_cast<std::uint32_t>(image.size()));
    Append16(&group, static_cast<std::uint32_t>(i + 1));
    resources->push_back({IconType, static_cast<std::uint16_t>(i + 1), language, image});
  }
  resources->push_back({GroupIconType, GroupId, language, group});
  return true;
}
