/*
 * Formats log lines and writes them to a file. Fields collects space-separated key=value pairs;
 * its number, vector, quoted and flag variants all end in the string form of add, which alone
 * places the separators. EventLog::write then puts the frame number and event name in front, and
 * does nothing while no file is open.
 */
#include "event_log.h"

namespace lumetra::headset {

Fields& Fields::add(const char* key, const std::string& value) {
    if (!text_.empty()) text_ += ' ';
    text_ += key;
    text_ += '=';
    text_ += value;
    return *this;
}

Fields& Fields::add(const char* key, float value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", double(value));
    return add(key, std::string(buf));
}

Fields& Fields::add(const char* key, XrVector3f v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4f,%.4f,%.4f", double(v.x), double(v.y), double(v.z));
    return add(key, std::string(buf));
}

Fields& Fields::quoted(const char* key, const std::string& text) {
    std::string q = "\"";
    // Double quotes and newlines become apostrophes, keeping the value on one line with a single
    // closing quote.
    for (char c : text) q += (c == '"' || c == '\n') ? '\'' : c;
    return add(key, q + "\"");
}

Fields& Fields::flags(const char* key, uint32_t validFlags) {
    std::string s;
    if (validFlags & kOrientationValid) s = "orientation";
    // Flags 3 give "orientation,position", 2 gives "position" and 0 gives "none".
    if (validFlags & kPositionValid) s += s.empty() ? "position" : ",position";
    return add(key, s.empty() ? std::string("none") : s);
}

bool EventLog::open(const std::string& path) {
    close();
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void EventLog::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void EventLog::write(FrameNumber frame, const char* event, const Fields& fields) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%llu %s%s%s\n", static_cast<unsigned long long>(frame), event,
                 fields.text().empty() ? "" : " ", fields.text().c_str());
    std::fflush(file_);  // tests read the log while (or right after) the application runs
}

}  // namespace lumetra::headset
