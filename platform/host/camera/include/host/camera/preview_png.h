// A preview frame (luma plane and interleaved half-resolution chroma, as
// the camera's output buffers hold it) written out as a PNG picture, so a
// person can look at what the firmware drew into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::camera {

// The frame in RGB, 3 bytes per pixel (BT.601 video range).
std::vector<uint8_t> PreviewToRgb(uint8_t const* luma, uint32_t lumaStride, uint8_t const* chroma,
                                  uint32_t chromaStride, uint32_t width, uint32_t height);
// The PNG file of an RGB picture (uncompressed deflate blocks).
std::vector<uint8_t> EncodePng(std::vector<uint8_t> const& rgb, uint32_t width, uint32_t height);
// The CRC-32 (IEEE) of the bytes, continuing `crc` (a PNG chunk's check,
// and a frame's checksum).
uint32_t Crc32(uint8_t const* bytes, size_t size, uint32_t crc = 0);
// Both, to `path`; false when the file cannot be written.
bool WritePreviewPng(std::string const& path, uint8_t const* luma, uint32_t lumaStride, uint8_t const* chroma,
                     uint32_t chromaStride, uint32_t width, uint32_t height);

}  // namespace host::camera
