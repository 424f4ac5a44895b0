#include "FakeProxy.h"

#include "support/WaitScale.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

std::optional<QByteArray> FakeRequest::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

namespace {
FakeReply typed(const QByteArray& body, int status, const QByteArray& contentType)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    r.headers.push_back({"Content-Type", contentType});
    return r;
}
} // namespace

FakeReply FakeReply::json(const QByteArray& body, int status) { return typed(body, status, "application/json"); }
FakeReply FakeReply::text(const QByteArray& body, int status) { return typed(body, status, "text/plain"); }

FakeReply FakeReply::neverAnswer()
{
    FakeReply r;
    r.action = Action::neverAnswer;
    return r;
}

FakeReply FakeReply::closeBeforeReply()
{
    FakeReply r;
    r.action = Action::closeBeforeReply;
    return r;
}

FakeReply FakeReply::closeAfterHead()
{
    FakeReply r;
    r.action = Action::closeAfterHead;
    return r;
}

FakeReply& FakeReply::header(const QByteArray& name, const QByteArray& value)
{
    headers.push_back({name, value});
    return *this;
}

FakeReply& FakeReply::delay(int ms)
{
    delayMs = ms;
    return *this;
}

FakeReply& FakeReply::cutShortAfter(qint64 bytes)
{
    cutAfter = bytes;
    return *this;
}

FakeReply& FakeReply::trickle(int bytes, int intervalMs)
{
    trickleBytes = bytes;
    trickleIntervalMs = intervalMs;
    return *this;
}

FakeReply& FakeReply::endless(int chunkBytes)
{
    endlessChunk = chunkBytes;
    return *this;
}

// ---------------------------------------------------------------------------

struct FakeProxy::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    int number = 0;

    ~Connection()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
    // Bytes read, 0 at end of stream, < 0 on error.
    long readSome(char* buffer, int size)
    {
        if (ssl)
            return SSL_read(ssl, buffer, size);
        return ::recv(fd, buffer, static_cast<size_t>(size), 0);
    }
    bool writeAll(const QByteArray& data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            long n = ssl ? SSL_write(ssl, data.constData() + done, static_cast<int>(data.size() - done))
                         : ::send(fd, data.constData() + done, static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
};

FakeProxy::Options FakeProxy::tls(const QString& certPath, const QString& keyPath)
{
    Options options;
    options.tls = true;
    options.certPath = certPath;
    options.keyPath = keyPath;
    return options;
}

FakeProxy::FakeProxy()
    : FakeProxy(Options{})
{
}

FakeProxy::FakeProxy(Options options)
    : m_options(std::move(options))
{
}

FakeProxy::~FakeProxy()
{
    stop();
    if (m_sslContext)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_sslContext));
}

QString FakeProxy::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_options.tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

bool FakeProxy::start()
{
    // A client that hangs up mid-reply must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (m_options.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            return false;
        m_sslContext = ctx;
        if (SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(m_options.certPath).constData()) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(m_options.keyPath).constData(), SSL_FILETYPE_PEM) != 1)
            return false;
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_options.receiveBuffer > 0)
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof m_options.receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_options.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 64) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void FakeProxy::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_open)
            ::shutdown(c->fd, SHUT_RDWR);
        threads.swap(m_threads);
        m_changed.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    std::lock_guard lock(m_mutex);
    m_open.clear();
}

void FakeProxy::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping || (errno != EINTR && errno != ECONNABORTED))
                return;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->number = ++m_connections;
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        m_open.push_back(connection);
        m_threads.emplace_back([this, connection] { serve(connection); });
    }
}

bool FakeProxy::sleepUnlessStopped(int ms)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
    return !m_stopping;
}

std::optional<FakeReply> FakeProxy::takeQueuedReply()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    FakeReply r = std::move(m_queue.front());
    m_queue.pop_front();
    return r;
}

FakeReply FakeProxy::handlerReply(const FakeRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    return handler ? handler(request) : FakeReply{};
}

void FakeProxy::tunnel(Connection& c, const QByteArray& received)
{
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_options.upgradePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::send(upstream, received.constData(), size_t(received.size()), MSG_NOSIGNAL) != received.size()) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    // Passed on as they come, as a real proxy's relay does (no coalescing wait).
    const int on = 1;
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char chunk[65536];
    pollfd fds[2] = {{c.fd, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!m_stopping) {
        if (::poll(fds, 2, 100) < 0)
            break;
        bool open = true;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const long n = c.readSome(chunk, sizeof chunk);
            open = n > 0 && ::send(upstream, chunk, size_t(n), MSG_NOSIGNAL) == n;
        }
        if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const long n = ::recv(upstream, chunk, sizeof chunk, 0);
            open = n > 0 && c.writeAll(QByteArray(chunk, int(n)));
        }
        if (!open)
            break;
    }
    ::close(upstream);
}

void FakeProxy::serve(std::shared_ptr<Connection> c)
{
    // Every way out ends the connection (the record keeps the object alive).
    struct Closer {
        Connection& c;
        ~Closer()
        {
            if (c.ssl)
                SSL_shutdown(c.ssl);
            ::shutdown(c.fd, SHUT_RDWR);
        }
    } closer{*c};
    if (m_sslContext) {
        c->ssl = SSL_new(static_cast<SSL_CTX*>(m_sslContext));
        SSL_set_fd(c->ssl, c->fd);
        if (SSL_accept(c->ssl) != 1) {
            ERR_clear_error();
            return;
        }
    }

    QByteArray buffer;
    char chunk[65536];
    while (!m_stopping) {
        // The request head.
        qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        while (headEnd < 0) {
            const long n = c->readSome(chunk, sizeof chunk);
            if (n <= 0)
                return;
            buffer.append(chunk, n);
            headEnd = buffer.indexOf("\r\n\r\n");
        }
        FakeRequest request;
        request.connection = c->number;
        const QByteArray head = buffer.left(headEnd);
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.push_back({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        if (m_options.upgradePort && request.header("Upgrade").value_or(QByteArray()).toLower() == "websocket") {
            tunnel(*c, buffer);
            return;
        }
        // A queued reply may shape how the body is read (slowly, or not at
        // all); the handler answers like a real server, after the whole request.
        std::optional<FakeReply> queued = takeQueuedReply();
        FakeReply reply = queued.value_or(FakeReply{});
        if (reply.action == FakeReply::Action::closeAfterHead) {
            request.head = buffer.left(headEnd + 4);
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            m_changed.notify_all();
            return;
        }

        // The body, possibly slowly, read straight into its own buffer (large
        // uploads must not spend the client's time-out on copies here).
        request.head = buffer.left(headEnd + 4);
        buffer.remove(0, headEnd + 4);
        buffer.reserve(contentLength);
        qsizetype allowance = 0; // bytes the slow reader may still take in this interval
        while (buffer.size() < contentLength) {
            int want = static_cast<int>(std::min<qsizetype>(sizeof chunk, contentLength - buffer.size()));
            const bool slow = reply.slowReadBytes > 0 && (reply.slowReadUntil == 0 || buffer.size() < reply.slowReadUntil);
            if (slow) {
                if (allowance <= 0) {
                    if (!sleepUnlessStopped(reply.slowReadIntervalMs))
                        return;
                    allowance = reply.slowReadBytes;
                }
                want = static_cast<int>(std::min<qsizetype>(want, allowance));
            }
            const long n = c->readSome(chunk, want);
            if (n <= 0)
                return;
            buffer.append(chunk, n);
            if (slow)
                allowance -= n;
        }
        if (buffer.size() == contentLength) {
            request.body = std::move(buffer);
            buffer = QByteArray();
        } else {
            request.body = buffer.left(contentLength);
            buffer.remove(0, contentLength);
        }
        if (!queued)
            reply = handlerReply(request);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            m_changed.notify_all();
        }

        if (reply.action == FakeReply::Action::closeBeforeReply)
            return;
        if (reply.action == FakeReply::Action::neverAnswer) {
            // Hold the connection until the client gives up or the fake stops.
            while (c->readSome(chunk, sizeof chunk) > 0) {
            }
            return;
        }
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_holding || m_stopping; });
        }
        if (m_stopping)
            return;
        if (reply.delayMs > 0 && !sleepUnlessStopped(reply.delayMs))
            return;

        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonFor(reply.status) + "\r\n";
        if (reply.endlessChunk > 0) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            const QByteArray piece = QByteArray::number(reply.endlessChunk, 16) + "\r\n"
                + QByteArray(reply.endlessChunk, 'a') + "\r\n";
            for (bool ok = c->writeAll(out); ok && !m_stopping; ok = c->writeAll(piece)) {
            }
            return;
        }
        bool hasLength = false;
        for (const auto& [name, value] : reply.headers) {
            out += name + ": " + value + "\r\n";
            hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (reply.closeAfterReply)
            out += "Connection: close\r\n";
        out += "\r\n";
        const bool cut = reply.cutAfter >= 0 && reply.cutAfter < reply.body.size();
        if (request.method != "HEAD")
            out += cut ? reply.body.left(reply.cutAfter) : reply.body;
        if (reply.trickleBytes > 0) {
            for (qsizetype sent = 0; sent < out.size(); sent += reply.trickleBytes) {
                if ((sent > 0 && !sleepUnlessStopped(reply.trickleIntervalMs)) || !c->writeAll(out.mid(sent, reply.trickleBytes)))
                    return;
            }
        } else if (!c->writeAll(out)) {
            // One write per reply: split writes meet Nagle and delayed ACKs.
            return;
        }
        if (cut || reply.closeAfterReply)
            return;
    }
}

void FakeProxy::enqueue(FakeReply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void FakeProxy::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeProxy::holdReplies(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_holding = hold;
    m_changed.notify_all();
}

std::vector<FakeRequest> FakeProxy::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FakeRequest> FakeProxy::requestsTo(const QByteArray& path, const QByteArray& method) const
{
    std::lock_guard lock(m_mutex);
    std::vector<FakeRequest> found;
    for (const FakeRequest& request : m_requests) {
        if (request.path == path && (method.isEmpty() || request.method == method))
            found.push_back(request);
    }
    return found;
}

QStringList FakeProxy::requestedPaths() const
{
    std::lock_guard lock(m_mutex);
    QStringList paths;
    for (const FakeRequest& request : m_requests)
        paths << QString::fromLatin1(request.path);
    return paths;
}

int FakeProxy::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

bool FakeProxy::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(scaledWaitMs(timeoutMs)),
                              [&] { return static_cast<int>(m_requests.size()) >= count; });
}

void FakeProxy::clearRecords()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}
