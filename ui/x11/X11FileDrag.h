#pragma once

#include "ui/FileDrag.h"

#include <memory>

namespace listener {

// The file drag over X11: the source side of XDND on a connection and thread of its own. It owns
// the XdndSelection while a drag runs, sends XdndEnter/Position/Leave/Drop to the drag-aware window
// under the pointer, answers the target's request for text/uri-list with the file's URI, and reads
// XdndStatus and XdndFinished; the target's answer decides the outcome, posted to the message
// thread. Targets that do not answer within a few seconds of the release count as refusing. Our
// own windows never take a drop, wherever they sit in the window tree. The keyboard is grabbed
// until the release: Escape cancels the drag (refused).
// Main thread (the X work happens on the drag's own thread).
class X11FileDrag final : public FileDrag {
public:
    X11FileDrag();
    ~X11FileDrag() override;
    X11FileDrag(const X11FileDrag&) = delete;
    X11FileDrag& operator=(const X11FileDrag&) = delete;

    bool begin(FileDragRequest request, Ended ended) override;
    bool active() const override;
    void pointerMoved(int x, int y) override;
    void released() override;
    void cancel() override;

private:
    class Session;
    std::shared_ptr<Session> session_;
    std::shared_ptr<bool> alive_;
};

} // namespace listener
