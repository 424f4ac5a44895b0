#pragma once
// The ggml model files of the on-device engine: which file a model name
// stands for, and its download over verified HTTPS into the models folder:
// fetched over the platform's HTTP session, written to a temporary file,
// checked against the pinned size and SHA-256, then renamed into place.
// Blocking; runs off the main thread.

#include <QByteArray>
#include <QString>
#include <optional>

class QUrl;

class WhisperModelStore {
public:
    static constexpr double kConnectTimeoutSeconds = 30;
    // A download that moves no byte for this long is given up.
    static constexpr double kStallSeconds = 60;
    // ...and one that moves less than this for this long (so a host dripping
    // bytes cannot hold it open for ever: the whole file comes within hours).
    static constexpr qint64 kMinimumBytesPerSecond = 16 * 1024;
    static constexpr int kMinimumRateSeconds = 60;
    static constexpr int kMaxRedirects = 5;

    struct Model {
        QString logicalName;  // the name the rest of the engine and the logs use
        QString fileName;     // the ggml file on the model host and on disk
        QByteArray sha256Hex; // lower-case hex digest of the whole file
        qint64 sizeBytes = -1; // the whole file's size; a host sending more is cut off (-1: unknown)
    };

    struct Source {
        QString baseUrl;
        // Extra trusted certificates (PEM); empty means the system's store alone.
        QString caBundlePath;
        // The window the minimum rate is measured over (seconds).
        int minimumRateSeconds = kMinimumRateSeconds;
        // $ORVANE_MODEL_BASE_URL when set, else the built-in model host.
        static Source standard();
    };

    struct Fetch {
        QString path;  // the model file, when there is one
        QString error; // why there is none
    };

    // The model the engine transcribes with, by the name logs, metrics and settings use.
    static QString modelInUse();
    static std::optional<Model> modelNamed(const QString& logicalName);
    static QString builtInBaseUrl();

    // Model weights come over TLS; plain HTTP only to this machine (tests,
    // development). Asked of the first address and of every redirect.
    static bool isAllowedAddress(const QUrl& url);
    static QString refusedAddressText();

    // The model's file in `folder`; a file already there is used as it is, a
    // missing one is downloaded first.
    static Fetch ensure(const Model& model, const QString& folder, const Source& source);
    // Downloads the model into `folder`, replacing only after the hash matched.
    // Gives way (as cancelled, leaving no file) once the program begins to quit.
    static Fetch download(const Model& model, const QString& folder, const Source& source);
};
