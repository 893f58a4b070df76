// The benchmark's peer: libgif's LZW encoder and decoder on in-memory GIFs
// whose pixels are the input bytes.  The libgif headers stay inside
// gif_peer.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vond::bench {

// Images are this many pixels wide; an input becomes size / kGifWidth rows.
inline constexpr std::size_t kGifWidth = 4096;

// Encodes width * height pixels as one GIF image with a 256-colour global
// colour map, so the image data has minimum code size 8.  `gif` is cleared
// and refilled (its capacity is kept, so repeated runs do not reallocate).
// libgif masks the pixels to 8 bits in place, which leaves them unchanged.
// False with `error` set when libgif reports a failure.
bool gif_encode(uint8_t* pixels, std::size_t width, std::size_t height, std::vector<uint8_t>& gif,
                std::string& error);

// Decodes the first image of `gif` into `pixels` (width * height of the image,
// which must equal `size`), reading the whole image in one DGifGetLine call.
bool gif_decode(const std::vector<uint8_t>& gif, uint8_t* pixels, std::size_t size,
                std::string& error);

// The libgif version compiled against, "major.minor.release".
std::string gif_version();

// Finds the first image's LZW data in `gif`: from its minimum code size byte
// through its empty block, [begin, end).  False when the file has no
// well-formed image there.
bool gif_image_data(const std::vector<uint8_t>& gif, std::size_t& begin, std::size_t& end);

}  // namespace vond::bench
