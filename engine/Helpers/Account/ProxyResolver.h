#pragma once
// The start-up reachability probe: one HEAD to the proxy's base address. Only
// a refused connection marks the cloud unreachable; every other outcome,
// failures included, counts as reachable. The flag never goes back.

#include <QString>

class ProxyResolver {
public:
    static constexpr double kProbeTimeout = 5.0;

    // Starts the probe in the background and returns at once.
    static void checkConnectivity();
    static bool cloudUnreachable();
    // Without a proxy in this build: the cloud is reachable exactly when the
    // user has a key. Does nothing in a build with a proxy.
    static void noteUserApiKey(bool present);

    // The probe itself, blocking (the background work of checkConnectivity):
    // with a proxy base, probes it; without one the cloud is the outside
    // service, unreachable when the user has no key of their own.
    static void probe(const QString& proxyBase, bool userHasApiKey, double timeoutSeconds = kProbeTimeout);
    static void resetForTesting();
};
