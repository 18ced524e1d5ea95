#pragma once

#include "base/Config.h"
#include "webview/WebView.h"

#include <optional>

namespace tq
{

/** The MIME type served for a file name, chosen by its extension (any case). */
juce::String mimeTypeFor (const juce::String& fileName);

/** Serves a requested path from the description's embedded resource table.
    Only the name after the last '/' before any query or fragment counts; an empty name
    means "index.html". Names match exactly (case-sensitive); an unknown name
    gives no resource. Reads only constant data, so any thread may call it. */
std::optional<WebView::Resource> provideResource (const Config& config, const juce::String& path);

} // namespace tq
