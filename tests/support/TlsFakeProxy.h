#pragma once
// A fake proxy speaking TLS with a certificate of a throw-away authority;
// clients that trust `caPath()` reach it, no other client does.

#include "support/FakeProxy.h"
#include "support/TestCertificates.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

class TlsFakeProxy {
public:
    // Makes the certificates and starts listening; false when either fails.
    bool start()
    {
        m_certs = TestCertificates::create(m_dir.path());
        if (!m_certs)
            return false;
        m_proxy = std::make_unique<FakeProxy>(FakeProxy::tls(m_certs->certPath, m_certs->keyPath));
        return m_proxy->start();
    }
    FakeProxy& proxy() { return *m_proxy; }
    QString caPath() const { return m_certs->caPath; }

private:
    QTemporaryDir m_dir;
    std::optional<TestCertificates> m_certs;
    std::unique_ptr<FakeProxy> m_proxy;
};
