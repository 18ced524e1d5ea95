/*
 * Answers the web page's requests from the files embedded in the plugin. A path is cut down to a
 * bare file name, looked up in the description's table by a linear search, and the bytes are
 * copied out with a MIME type chosen by extension.
 */
#include "ResourceProvider.h"

#include <cstring>

namespace tq
{

juce::String mimeTypeFor (const juce::String& fileName)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html",  "text/html" },
        { ".css",   "text/css" },
        { ".js",    "text/javascript" },
        { ".woff2", "font/woff2" },
        { ".png",   "image/png" },
        { ".svg",   "image/svg+xml" },
        { ".jpg",   "image/jpeg" },
        { ".json",  "application/json" },
    };

    for (const auto& [extension, type] : types)
        if (fileName.endsWithIgnoreCase (extension))
            return type;

    return "application/octet-stream";
}

std::optional<WebView::Resource> provideResource (const Config& config, const juce::String& path)
{
    // The query and fragment go first: either may hold a '/' of its own.
    const auto end = path.indexOfAnyOf ("?#");
    // "/ui/app.js?v=a/b" becomes "app.js"; a path without a slash is kept whole.
    auto name = (end < 0 ? path : path.substring (0, end)).fromLastOccurrenceOf ("/", false, false);

    if (name.isEmpty())
        name = "index.html";

    if (config.resourceNames == nullptr || config.getResource == nullptr || config.getResourceFilename == nullptr)
        return std::nullopt;

    const auto wanted = name.toStdString();

    for (int i = 0; i < config.resourceCount; ++i)
    {
        // The table lists keys for getResource, not file names, so each key is first turned into
        // its file name for the comparison.
        const char* fileName = config.getResourceFilename (config.resourceNames[i]);

        if (fileName == nullptr || std::strcmp (fileName, wanted.c_str()) != 0)
            continue;

        int size = 0;
        const char* bytes = config.getResource (config.resourceNames[i], size);

        WebView::Resource resource;
        // A file that is listed but empty still gives a resource, with a type and no data; only an
        // unlisted name gives none.
        if (bytes != nullptr && size > 0)
        {
            const auto* first = reinterpret_cast<const std::byte*> (bytes);
            resource.data.assign (first, first + size);
        }
        resource.mimeType = mimeTypeFor (name);
        return resource;
    }

    return std::nullopt;
}

} // namespace tq
