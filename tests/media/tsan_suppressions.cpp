// ThreadSanitizer suppressions built into the media tests. The system FFmpeg libraries
// are not instrumented: their frame threads hand buffers over through synchronisation
// TSan cannot see, so it reports buffers freed on the decode thread as racing with their
// allocation on a decoder thread. libpulse starts its mainloop thread the same way. Only
// reports with a frame of one of these libraries in a stack are dropped.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libswscale.so\n"
           "race:libswresample.so\n"
           "race:libavformat.so\n"
           "race:libpulse.so\n"
           "race:libpulse-simple.so\n"
           "race:libpulsecommon\n";
}
