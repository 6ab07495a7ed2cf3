// Writes log lines for the logger tests, which check what reaches stderr.
//   log_emitter levels    one message at each level, named after it
//   log_emitter long      a 2000-character message
//   log_emitter threads   8 threads x 400 lines, each line one repeated letter
#include <string>
#include <thread>
#include <vector>

#include "util/logging.h"

using lumetra::log::Level;
using lumetra::log::writef;

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "levels") {
        writef(Level::Trace, "message trace");
        writef(Level::Debug, "message debug");
        writef(Level::Info, "message info");
        writef(Level::Warn, "message warn");
        writef(Level::Error, "message error");
    } else if (what == "long") {
        writef(Level::Info, "%s", std::string(2000, 'x').c_str());
    } else if (what == "threads") {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                const std::string line(300, static_cast<char>('a' + t));
                for (int i = 0; i < 400; ++i) writef(Level::Info, "%s", line.c_str());
            });
        }
        for (auto& thread : threads) thread.join();
    }
    return 0;
}
