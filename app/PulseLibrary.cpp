// The sound server's client library, loaded when the program first calls it instead of
// when the program is started. Linked as usual, it and the dozen libraries it brings (the
// sound-file codecs among them) were mapped and bound on the way to main(), before the
// window; loaded here, they come in with the speech library, which needs them too and is
// loaded beside the application object's set-up (main.cpp), and the first call finds them.
//
// Each function the program calls is defined here with the header's own signature and
// forwards to the library's. The executable is linked --as-needed: a function missing from
// the list below binds to the library directly, which is then loaded at start again; nothing
// breaks, the start-up only pays for it.

#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#define ZOLVANE_PULSE_CALLS(X)                 \
    X(2, pa_bytes_to_usec)                     \
    X(4, pa_context_connect)                   \
    X(1, pa_context_disconnect)                \
    X(1, pa_context_errno)                     \
    X(3, pa_context_get_server_info)           \
    X(4, pa_context_get_sink_info_by_index)    \
    X(4, pa_context_get_sink_info_by_name)     \
    X(3, pa_context_get_sink_info_list)        \
    X(4, pa_context_get_source_info_by_index)  \
    X(4, pa_context_get_source_info_by_name)   \
    X(1, pa_context_get_state)                 \
    X(4, pa_context_kill_sink_input)           \
    X(3, pa_context_new_with_proplist)         \
    X(7, pa_context_play_sample_with_proplist) \
    X(4, pa_context_remove_sample)             \
    X(5, pa_context_set_sink_mute_by_name)     \
    X(5, pa_context_set_sink_volume_by_name)   \
    X(5, pa_context_set_source_mute_by_name)   \
    X(5, pa_context_set_source_volume_by_name) \
    X(3, pa_context_set_state_callback)        \
    X(3, pa_context_set_subscribe_callback)    \
    X(4, pa_context_subscribe)                 \
    X(1, pa_context_unref)                     \
    X(2, pa_cvolume_equal)                     \
    X(1, pa_cvolume_max)                       \
    X(2, pa_cvolume_scale)                     \
    X(3, pa_cvolume_set)                       \
    X(1, pa_cvolume_valid)                     \
    X(1, pa_frame_size)                        \
    X(1, pa_operation_cancel)                  \
    X(1, pa_operation_get_state)               \
    X(3, pa_operation_set_state_callback)      \
    X(1, pa_operation_unref)                   \
    X(1, pa_proplist_free)                     \
    X(0, pa_proplist_new)                      \
    X(3, pa_proplist_sets)                     \
    X(0, pa_rtclock_now)                       \
    X(1, pa_sample_spec_valid)                 \
    X(6, pa_stream_connect_playback)           \
    X(2, pa_stream_connect_upload)             \
    X(4, pa_stream_cork)                       \
    X(1, pa_stream_disconnect)                 \
    X(1, pa_stream_finish_upload)              \
    X(3, pa_stream_flush)                      \
    X(1, pa_stream_get_state)                  \
    X(4, pa_stream_new)                        \
    X(3, pa_stream_set_state_callback)         \
    X(1, pa_stream_unref)                      \
    X(6, pa_stream_write)                      \
    X(1, pa_strerror)                          \
    X(2, pa_usec_to_bytes)

namespace {

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R(A...)> {
    using Result = R;
    template <std::size_t I>
    using Arg = std::tuple_element_t<I, std::tuple<A...>>;
    static constexpr std::size_t kArity = sizeof...(A);
};

struct Calls {
#define X(arity, name) decltype(&::name) name = nullptr;
    ZOLVANE_PULSE_CALLS(X)
#undef X
};

// Loaded once, by the name the system's loader would have looked for at start; a library
// that is missing or lacks one of the functions ends the program as the loader would have.
const Calls& Pulse() {
    static const Calls calls = [] {
        Calls c;
        void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "zolvane: %s\n", dlerror());
            std::_Exit(127);
        }
#define X(arity, name)                                                   \
    c.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (!c.name) {                                                       \
        std::fprintf(stderr, "zolvane: libpulse.so.0: no %s\n", #name);  \
        std::_Exit(127);                                                 \
    }
        ZOLVANE_PULSE_CALLS(X)
#undef X
        return c;
    }();
    return calls;
}

}  // namespace

#define ZOLVANE_ARG(name, i) Signature<decltype(::name)>::Arg<i>
#define ZOLVANE_PARAMS_0(name)
#define ZOLVANE_PARAMS_1(name) ZOLVANE_ARG(name, 0) a0
#define ZOLVANE_PARAMS_2(name) ZOLVANE_PARAMS_1(name), ZOLVANE_ARG(name, 1) a1
#define ZOLVANE_PARAMS_3(name) ZOLVANE_PARAMS_2(name), ZOLVANE_ARG(name, 2) a2
#define ZOLVANE_PARAMS_4(name) ZOLVANE_PARAMS_3(name), ZOLVANE_ARG(name, 3) a3
#define ZOLVANE_PARAMS_5(name) ZOLVANE_PARAMS_4(name), ZOLVANE_ARG(name, 4) a4
#define ZOLVANE_PARAMS_6(name) ZOLVANE_PARAMS_5(name), ZOLVANE_ARG(name, 5) a5
#define ZOLVANE_PARAMS_7(name) ZOLVANE_PARAMS_6(name), ZOLVANE_ARG(name, 6) a6
#define ZOLVANE_ARGS_0
#define ZOLVANE_ARGS_1 a0
#define ZOLVANE_ARGS_2 ZOLVANE_ARGS_1, a1
#define ZOLVANE_ARGS_3 ZOLVANE_ARGS_2, a2
#define ZOLVANE_ARGS_4 ZOLVANE_ARGS_3, a3
#define ZOLVANE_ARGS_5 ZOLVANE_ARGS_4, a4
#define ZOLVANE_ARGS_6 ZOLVANE_ARGS_5, a5
#define ZOLVANE_ARGS_7 ZOLVANE_ARGS_6, a6

#define X(arity, name)                                                                  \
    static_assert(Signature<decltype(::name)>::kArity == arity, #name);                 \
    extern "C" Signature<decltype(::name)>::Result name(ZOLVANE_PARAMS_##arity(name)) { \
        return Pulse().name(ZOLVANE_ARGS_##arity);                                      \
    }
ZOLVANE_PULSE_CALLS(X)
#undef X
