#pragma once

#include <cstddef>
#include <span>

// Files of assets/ built into the program (see ui/CMakeLists.txt).
std::span<const unsigned char> BannerJpeg();
std::span<const unsigned char> IconPng(int Size);
