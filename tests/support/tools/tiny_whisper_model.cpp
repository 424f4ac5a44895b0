// Writes a generated model to a file, for trying whisper-cli or the benchmarks
// by hand:
//   tiny_whisper_model OUT.bin [--multilingual] [--header-only]
//                      [--shape=tiny|base|small] [--words=N] [--seed=N]
// A named shape is that published model's size with random blocks (the small
// one is about 490 MB); --words sets how many words it says (default 6).

#include "support/TinyWhisperModel.h"

#include <QString>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s OUT.bin [--multilingual] [--header-only] [--shape=tiny|base|small] [--words=N] "
                     "[--seed=N]\n",
                     argv[0]);
        return 2;
    }
    TinyWhisperModel::Options options;
    int words = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--multilingual") {
            options.multilingual = true;
        } else if (arg == "--header-only") {
            options.headerOnly = true;
        } else if (arg == "--shape=tiny" || arg == "--shape=base" || arg == "--shape=small") {
            const std::string name = arg.substr(8);
            options.shape = name == "tiny"   ? TinyWhisperModel::Shape::tiny()
                            : name == "base" ? TinyWhisperModel::Shape::base()
                                             : TinyWhisperModel::Shape::small();
        } else if (arg.rfind("--words=", 0) == 0) {
            words = std::atoi(arg.c_str() + 8);
        } else if (arg.rfind("--seed=", 0) == 0) {
            options.shape.seed = static_cast<std::uint32_t>(std::strtoul(arg.c_str() + 7, nullptr, 10));
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (words > 0) {
        const QStringList pool = {QStringLiteral("please"), QStringLiteral("send"), QStringLiteral("the"),
                                  QStringLiteral("report"), QStringLiteral("to"), QStringLiteral("everyone"),
                                  QStringLiteral("before"), QStringLiteral("friday")};
        options.words.clear();
        for (int i = 0; i < words; ++i)
            options.words << pool[i % pool.size()];
    }
    if (options.words.size() + 1 > options.shape.state / 2) {
        std::fprintf(stderr, "at most %d words fit this shape\n", options.shape.state / 2 - 1);
        return 2;
    }
    if (!TinyWhisperModel::write(QString::fromLocal8Bit(argv[1]), options)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
