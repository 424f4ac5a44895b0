// Libraries the engine maps only when first needed: a process that never asks
// for them does not map them, and the first use loads them and works. The
// accessibility library is linked instead: there from the start.
// One process on purpose: the order of the cases is the order of first uses.

#include "support/FakeProxy.h"
#include "platform/CurlOnDemand.h"
#include "platform/FocusedFieldReader.h"
#include "platform/HttpSession.h"
#include "platform/OnDemandLibrary.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Whether a shared object whose file name starts with `prefix` is mapped into this process.
bool mapped(const QByteArray& prefix)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.mid(slash + 1).startsWith(prefix))
            return true;
    }
    return false;
}

TEST(OnDemandLibrariesTest, CurlAndItsTlsStackStayOutUntilARequestIsSent)
{
    ASSERT_FALSE(mapped("libcurl.so"));
    // A session that sends nothing, and a request that can never be sent, load nothing.
    const auto session = HttpSession::create();
    HttpRequest request;
    request.url = QStringLiteral("file:///etc/hostname");
    const HttpResult unsendable = performBlocking(*session, request);
    ASSERT_TRUE(std::holds_alternative<NetworkError>(unsendable));
    EXPECT_EQ(std::get<NetworkError>(unsendable).errorDescription, QStringLiteral("unsupported URL"));
    // (The test program's own TLS code maps OpenSSL; curl's LDAP and SSH are curl's alone.)
    for (const char* name : {"libcurl.so", "libldap", "libssh2.so", "librtmp.so"})
        EXPECT_FALSE(mapped(name)) << name;
    EXPECT_FALSE(CurlOnDemand::library().isMapped());

    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.setHandler([](const FakeRequest& request) {
        FakeReply reply;
        reply.body = "answer to " + request.path;
        return reply;
    });
    request.url = proxy.baseUrl() + QStringLiteral("/ping");
    const HttpResult first = performBlocking(*session, request);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(first)) << std::get<NetworkError>(first).errorDescription.toStdString();
    EXPECT_EQ(std::get<HttpResponse>(first).statusCode, 200);
    EXPECT_EQ(std::get<HttpResponse>(first).body, QByteArray("answer to /ping"));
    EXPECT_TRUE(mapped("libcurl.so"));
    EXPECT_TRUE(CurlOnDemand::library().isMapped());
}

// Names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

TEST(OnDemandLibrariesTest, TheKeychainBringsNoGlibBusStack)
{
    const QString service = QStringLiteral("com.kestrelworks.orvane.on-demand-test");
    SecretStore::warmUp();
    const SecretStore::Outcome stored = SecretStore::store(service, QStringLiteral("someone"), "s3cret");
    EXPECT_TRUE(stored.ok) << stored.error.toStdString();
    const SecretStore::Lookup found = SecretStore::lookup(service, QStringLiteral("someone"));
    EXPECT_EQ(found.value, std::optional<QByteArray>("s3cret")) << found.error.toStdString();
    // Only the item with both attributes matches.
    EXPECT_FALSE(SecretStore::lookup(service, QStringLiteral("someone else")).value);
    EXPECT_TRUE(SecretStore::clear(service, QStringLiteral("someone")).ok);
    EXPECT_FALSE(SecretStore::lookup(service, QStringLiteral("someone")).value);

    // The keychain speaks over Qt's bus connection: no GLib bus library, and
    // none of the threads GLib's bus would start and keep.
    // (GObject itself comes with the accessibility library, which is linked.)
    for (const char* name : {"libsecret-1.so", "libgio-2.0.so"})
        EXPECT_FALSE(mapped(name)) << name;
    const QStringList threads = threadNames();
    for (const char* name : {"gdbus", "gmain", "pool-"})
        EXPECT_FALSE(threads.join(QLatin1Char(' ')).contains(QLatin1String(name))) << name << " in " << threads.join(' ').toStdString();
}

TEST(OnDemandLibrariesTest, TheAccessibilityLibraryIsLinkedAndAReadEndsWithinItsBound)
{
    EXPECT_TRUE(mapped("libatspi.so"));
    // This program's own windows: whatever it finds, the read ends within its bound.
    FocusedFieldReader::shared().read(QCoreApplication::applicationPid(), std::chrono::milliseconds(2000));
}

TEST(OnDemandLibrariesTest, AMissingLibraryGivesNoFunctionsAndIsNeverMapped)
{
    OnDemandLibrary missing("liborvane-no-such-library.so.0");
    EXPECT_EQ(missing.symbol("anything"), nullptr);
    EXPECT_EQ(missing.symbol("anything"), nullptr); // asked again: still none, no crash
    EXPECT_FALSE(missing.isMapped());
}

} // namespace
