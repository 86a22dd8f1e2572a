// The entry point through which JUCE's format wrappers create the plug-in.

// The declarations JUCE's message thread on Linux needs, as its plug-in wrappers include them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "plugin/ListenerProcessor.h"

#if JUCE_LINUX
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <chrono>

#include <sys/prctl.h>
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

#if JUCE_LINUX
// Until a host's run loop takes over (JUCE attaches one only while an editor is open), the
// plug-in wrappers run one message thread per process that looks at its queue and sleeps 1 ms,
// about a thousand wake-ups a second. With this much timer slack each of those sleeps may last up
// to 11 ms, and the system serves it together with other timers; the thread's messages (the
// host's track name among them) then wait up to that long.
constexpr std::chrono::milliseconds messageThreadSlack {10};

// Any thread. The message thread sets its own slack, in a message of its own: a thread can set
// only its own, and the one that runs the message is left alone unless it is JUCE's message
// thread (a host thread whose run loop took over is not).
void relaxMessageThread()
{
    juce::MessageManager::callAsync([] {
        if (dynamic_cast<juce::MessageThread*>(juce::Thread::getCurrentThread()) != nullptr)
            (void)::prctl(PR_SET_TIMERSLACK,
                static_cast<unsigned long>(std::chrono::nanoseconds(messageThreadSlack).count()));
    });
}
#else
// Only Linux gives a thread timer slack to set.
void relaxMessageThread()
{
}
#endif

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    relaxMessageThread();
    return new listener::ListenerProcessor();
}
