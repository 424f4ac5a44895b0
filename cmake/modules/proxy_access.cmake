# The fake proxy of the tests serves TLS with OpenSSL (already present as
# libcurl's TLS back end).
find_package(OpenSSL REQUIRED)
list(APPEND ORVANE_TEST_SUPPORT_EXTRA_LIBS OpenSSL::SSL OpenSSL::Crypto)
