#include "ui/juce/JuceFileDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace listener {

namespace {

// How long after the release a drag may go on before it is taken as over.
constexpr int answerTimeoutMs = 3000;

} // namespace

JuceFileDrag::JuceFileDrag()
    : alive_(std::make_shared<bool>(true))
{
}

JuceFileDrag::~JuceFileDrag() = default;

bool JuceFileDrag::begin(FileDragRequest request, Ended ended)
{
    if (active())
        return false;
    // JUCE asserts unless the drag starts from a component in a window that a mouse drags.
    auto* mouse = juce::Desktop::getInstance().getDraggingMouseSource(0);
    auto* source = mouse != nullptr ? mouse->getComponentUnderMouse() : nullptr;
    if (source == nullptr || source->getPeer() == nullptr)
        return false;
#if JUCE_LINUX || JUCE_BSD
    // JUCE's X11 drag sends a path as "file://" and the path unencoded; a URI goes as it is.
    const std::string& file = request.uri;
#else
    const std::string& file = request.path;
#endif
    const juce::StringArray files {juce::String::fromUTF8(file.data(), static_cast<int>(file.size()))};
    std::weak_ptr<bool> alive = alive_;
    ended_ = std::move(ended);
    const bool started
        = juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, source, [this, alive] {
              // JUCE's drag may outlive this object.
              if (alive.lock())
                  finish();
          });
    if (!started)
        ended_ = nullptr;
    return started;
}

void JuceFileDrag::pointerMoved(int, int)
{
}

void JuceFileDrag::released()
{
    if (active())
        startTimer(answerTimeoutMs);
}

void JuceFileDrag::cancel()
{
    // JUCE's drag cannot be stopped from here: it runs on, unheard.
    stopTimer();
    ended_ = nullptr;
}

void JuceFileDrag::finish()
{
    stopTimer();
    if (auto ended = std::move(ended_)) {
        ended_ = nullptr;
        ended(std::nullopt);
    }
}

void JuceFileDrag::timerCallback()
{
    finish();
}

} // namespace listener
