#pragma once
// Addresses of the product's web pages, shown by both programs.

namespace ProductLinks {
inline constexpr const char* website = "https://kestrelworks.com/orvane";
} // namespace ProductLinks
