// The CLAP editor: embedded in the host's X11 window only (CLAP_WINDOW_API_X11,
// not floating). JUCE's messages, the editor's included, run on the host's
// main thread from the host's timer, so the editor needs a host with
// timer-support; the timer also polls JUCE's file descriptors (the X
// connection, the web view helper's pipes), so no other loop is needed.

#include "ClapGui.h"

#include <cstring>

namespace tq::clap
{

// Without an editor from the processor the window keeps its size of 0 by 0, which guiCreate takes
// as failure. The listener is added last, so it hears only of size changes made after this setup.
EditorWindow::EditorWindow (Plugin& ownerIn, ShellProcessor& shell)
    : owner (ownerIn), content (shell.createEditorIfNeeded())
{
    setOpaque (true);
    if (content == nullptr)
        return;

    addAndMakeVisible (*content);
    setSize (content->getWidth(), content->getHeight());
    content->addComponentListener (this);
}

// The listener goes first so that no callback reaches a half-destroyed window, then the editor,
// while the native window around it still exists, and that window last.
EditorWindow::~EditorWindow()
{
    if (content != nullptr)
        content->removeComponentListener (this);
    content.reset();
    removeFromDesktop();
}

// Leaving the desktop first lets a second call move the window to another parent. It stays hidden
// until guiShow.
void EditorWindow::attachTo (unsigned long parentWindow)
{
    setVisible (false);
    removeFromDesktop();
    addToDesktop (0, (void*) (uintptr_t) parentWindow);
}

juce::Rectangle<int> EditorWindow::adjusted (int width, int height) const
{
    juce::Rectangle<int> bounds (0, 0, width, height);
    // The flags say that the bottom and right edges are being dragged, so the top left corner
    // stays put. An editor without a constrainer accepts the size as it is.
    if (auto* limits = content->getConstrainer())
        limits->checkBounds (bounds, content->getLocalBounds(), {}, false, false, true, true);
    return bounds;
}

void EditorWindow::setEditorSize (int width, int height)
{
    // Resizing the editor calls componentMovedOrResized before setBounds returns; the flag keeps
    // the host's own request from being sent back to it. It is restored when the scope ends.
    const juce::ScopedValueSetter<bool> fromHost (hostResizing, true);
    content->setBounds (0, 0, width, height);
    setSize (content->getWidth(), content->getHeight());
}

void EditorWindow::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || hostResizing)
        return;

    // The face changed its own size (its size menu): the host is asked for it.
    setSize (content->getWidth(), content->getHeight());
    owner.editorResized (content->getWidth(), content->getHeight());
}

//==============================================================================
bool Plugin::guiApiSupported (const char* api, bool floating) const
{
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! floating;
}

bool Plugin::guiCreate (const char* api, bool floating)
{
    // No host-driven loop means no timer to run the editor's messages, so creation is refused. So
    // is a second editor while one exists.
    if (! guiApiSupported (api, floating) || hostDrivenLoop == nullptr || window != nullptr || ! onMainThreadNow())
        return false;

    window = std::make_unique<EditorWindow> (*this, *shell);
    // A zero width means the processor gave no editor. Dropping the window here lets the other
    // calls take a non-null window as proof that it has content.
    if (window->getWidth() <= 0)
    {
        window.reset();
        return false;
    }
    return true;
}

// Also called from the destructor; it does nothing when no editor is open.
void Plugin::guiDestroy()
{
    window.reset();
}

bool Plugin::guiSize (uint32_t* width, uint32_t* height) const
{
    if (window == nullptr || width == nullptr || height == nullptr)
        return false;
    *width = (uint32_t) window->getWidth();
    *height = (uint32_t) window->getHeight();
    return true;
}

bool Plugin::guiCanResize() const
{
    return window != nullptr && window->editor().isResizable();
}

bool Plugin::guiResizeHints (clap_gui_resize_hints_t* hints) const
{
    if (window == nullptr || hints == nullptr)
        return false;

    hints->can_resize_horizontally = hints->can_resize_vertically = window->editor().isResizable();
    hints->preserve_aspect_ratio = true;
    // The ratio comes from the configured size, not the current one, so rounding in earlier
    // resizes does not build up.
    hints->aspect_ratio_width = (uint32_t) shell->config.width;
    hints->aspect_ratio_height = (uint32_t) shell->config.height;
    return true;
}

bool Plugin::guiAdjustSize (uint32_t* width, uint32_t* height) const
{
    if (window == nullptr || width == nullptr || height == nullptr)
        return false;

    // Capped at 32768 before the cast to int: 4294967295 would otherwise turn into -1.
    const auto bounds = window->adjusted ((int) std::min<uint32_t> (*width, 1u << 15), (int) std::min<uint32_t> (*height, 1u << 15));
    *width = (uint32_t) bounds.getWidth();
    *height = (uint32_t) bounds.getHeight();
    return true;
}

bool Plugin::guiSetSize (uint32_t width, uint32_t height)
{
    if (window == nullptr || ! guiCanResize())
        return false;

    // The size is adjusted again here, so a host that skipped guiAdjustSize still gets one the
    // editor allows.
    const auto bounds = window->adjusted ((int) std::min<uint32_t> (width, 1u << 15), (int) std::min<uint32_t> (height, 1u << 15));
    window->setEditorSize (bounds.getWidth(), bounds.getHeight());
    return true;
}

bool Plugin::guiSetParent (const clap_window_t* parent)
{
    // A zero window id is refused because JUCE would then open a separate top-level window instead
    // of embedding.
    if (window == nullptr || parent == nullptr || parent->api == nullptr
        || std::strcmp (parent->api, CLAP_WINDOW_API_X11) != 0 || parent->x11 == 0)
        return false;

    window->attachTo (parent->x11);
    return true;
}

bool Plugin::guiShow()
{
    if (window == nullptr)
        return false;
    window->setVisible (true);
    return true;
}

bool Plugin::guiHide()
{
    if (window == nullptr)
        return false;
    window->setVisible (false);
    return true;
}

void Plugin::editorResized (int width, int height)
{
    if (hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (host, (uint32_t) width, (uint32_t) height);
}

void Plugin::onTimer (clap_id id)
{
    // Ticks of a timer other than the one registered in init are ignored.
    if (id != timerId || hostDrivenLoop == nullptr)
        return;

    (*hostDrivenLoop)->processPendingEvents();
    // Picks up host values still waiting, even if the host has not yet run the callback it was
    // asked for.
    syncParameterObjects();
}

} // namespace tq::clap
