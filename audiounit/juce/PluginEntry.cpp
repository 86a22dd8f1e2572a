// The entry point through which JUCE's format wrappers create the plug-in.

#include "audiounit/juce/ListenerProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new listener::ListenerProcessor();
}
