#pragma once
// libcurl (and the TLS, LDAP, Kerberos and SSH libraries it pulls in) is
// mapped by the first HTTP request, on the thread that sends it, not at start.
// The program links CurlOnDemand.cpp instead of libcurl: its curl_* functions
// forward to the library once loaded; without it they fail as curl fails.

class OnDemandLibrary;

namespace CurlOnDemand {
OnDemandLibrary& library();
}
