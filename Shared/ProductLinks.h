#pragma once
// Addresses of the product's web pages, shown by both programs.

namespace ProductLinks {
inline constexpr const char* website = "https://kestrelworks.com/orvane";
inline constexpr const char* privacy = "https://kestrelworks.com/orvane/privacy";
inline constexpr const char* terms = "https://kestrelworks.com/orvane/terms";
inline constexpr const char* faq = "https://kestrelworks.com/orvane/faq";
} // namespace ProductLinks
