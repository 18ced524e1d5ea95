#pragma once

namespace tq::webproto
{

/** Whether anybody can see the page. The view can be hidden by the editor,
    by an unmapped ancestor window (a minimised window, a closed plugin window)
    or by other windows covering it entirely; a page nobody sees need not be
    drawn, and the editor need not stream to it. */
class PageVisibility
{
public:
    /** Each setter returns true when the combined answer changed. */
    bool setShownByEditor (bool shown) noexcept   { return update (editorShows, shown); }
    bool setViewable (bool isViewable) noexcept   { return update (viewable, isViewable); }
    bool setFullyCovered (bool covered) noexcept  { return update (fullyCovered, covered); }

    bool seen() const noexcept { return editorShows && viewable && ! fullyCovered; }

private:
    bool update (bool& flag, bool value) noexcept
    {
        const bool before = seen();
        flag = value;
        return seen() != before;
    }

    bool editorShows = true, viewable = true, fullyCovered = false;
};

} // namespace tq::webproto
