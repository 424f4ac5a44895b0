#pragma once
// Network failures with the URL-error codes and wording the rest of the engine
// classifies by (failures are told apart by the words of their description).

#include <QString>

struct NetworkError {
    int code = 0;
    QString errorDescription;

    static constexpr int kUnknown = -1;
    static constexpr int kCancelled = -999;
    static constexpr int kBadURL = -1000;
    static constexpr int kBadServerResponse = -1011;
    static constexpr int kTooManyRedirects = -1007;
    static constexpr int kTimedOut = -1001;
    static constexpr int kCannotFindHost = -1003;
    static constexpr int kCannotConnectToHost = -1004;
    static constexpr int kNetworkConnectionLost = -1005;
    static constexpr int kNotConnectedToInternet = -1009;
    static constexpr int kSecureConnectionFailed = -1200;
    static constexpr int kServerCertificateUntrusted = -1202;

    static NetworkError unknown() { return {kUnknown, QStringLiteral("An unknown error occurred.")}; }
    static NetworkError badURL() { return {kBadURL, QStringLiteral("unsupported URL")}; }
    static NetworkError badServerResponse() { return {kBadServerResponse, QStringLiteral("There was a bad response from the server.")}; }
    static NetworkError tooManyRedirects() { return {kTooManyRedirects, QStringLiteral("too many HTTP redirects")}; }
    static NetworkError cancelled() { return {kCancelled, QStringLiteral("cancelled")}; }
    static NetworkError timedOut() { return {kTimedOut, QStringLiteral("The request timed out.")}; }
    static NetworkError cannotFindHost() { return {kCannotFindHost, QStringLiteral("A server with the specified hostname could not be found.")}; }
    static NetworkError cannotConnect() { return {kCannotConnectToHost, QStringLiteral("Could not connect to the server.")}; }
    static NetworkError connectionLost() { return {kNetworkConnectionLost, QStringLiteral("The network connection was lost.")}; }
    static NetworkError offline() { return {kNotConnectedToInternet, QStringLiteral("The Internet connection appears to be offline.")}; }
    static NetworkError secureConnectionFailed() { return {kSecureConnectionFailed, QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.")}; }
    static NetworkError certificateUntrusted() { return {kServerCertificateUntrusted, QStringLiteral("The certificate for this server is invalid.")}; }
};
