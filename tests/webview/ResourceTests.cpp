/*
 * Checks that the web files built into the program match the list of served names and the source
 * folder, and that provideResource finds them by address. The folder on disk is the reference:
 * embedded bytes are compared with it, and the page and style sheets are read from it to see which
 * files they ask for. From the table tests onward most lookups go through one shared product
 * description, and the last tests cover a partial description and the MIME types.
 */
#include "shell/ResourceProvider.h"

#include <TqWeb.h>
#include <TqWebFiles.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace
{
// The description is built once, on first use, and lives until the program ends, so tests may keep
// references into it.
const tq::Config& product()
{
    static const tq::Config config = tq::describePlugin();
    return config;
}

constexpr int servedCount = (int) std::size (tq::web::servedFiles);

// The result of the load is not checked: a file that cannot be read leaves the block empty, and
// comparing it with a resource that has bytes then fails.
juce::MemoryBlock fileOnDisk (const char* name)
{
    juce::MemoryBlock block;
    juce::File (TQ_WEB_SOURCE_DIR).getChildFile (name).loadFileAsData (block);
    return block;
}

// The sizes are compared first, so memcmp cannot read past the end of the shorter one.
bool sameBytes (const tq::WebView::Resource& r, const juce::MemoryBlock& b)
{
    return r.data.size() == b.getSize() && std::memcmp (r.data.data(), b.getData(), b.getSize()) == 0;
}
} // namespace

TEST (TqWebTable, ListsTheServedFilesByNameInByteOrder)
{
    // This has to stop the test on failure, because the loop indexes the generated arrays up to
    // servedCount and would run off the end of a shorter table.
    ASSERT_EQ (TqWeb::namedResourceListSize, servedCount);

    for (int i = 0; i < servedCount; ++i)
    {
        EXPECT_STREQ (TqWeb::originalFilenames[i], tq::web::servedFiles[i]);
        // The resource name at an index must lead back to the file name at the same index, which
        // ties the generated arrays together.
        EXPECT_STREQ (TqWeb::getNamedResourceOriginalFilename (TqWeb::namedResourceList[i]), tq::web::servedFiles[i]);
        if (i > 0)
        {
            // Strictly less also rules out duplicates. In byte order capitals come before small
            // letters, so Italiana-n400.woff2 sorts ahead of index.html.
            EXPECT_LT (std::strcmp (tq::web::servedFiles[i - 1], tq::web::servedFiles[i]), 0);
        }
    }
}

// A file added to the face's folder but not to the served list (or the other
// way round) would be missing from the program while a browser shows it.
// Only the fonts' licence texts stay out.
TEST (TqWebTable, TheFolderHoldsTheServedFilesAndTheFontLicences)
{
    std::set<std::string> onDisk, served (std::begin (tq::web::servedFiles), std::end (tq::web::servedFiles));
    // The false keeps the search out of subfolders, so the comparison covers the top level alone.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TQ_WEB_SOURCE_DIR), false, "*", juce::File::findFiles))
        onDisk.insert (entry.getFile().getFileName().toStdString());

    for (const auto& name : served)
        EXPECT_EQ (onDisk.count (name), 1u) << name << " is served but not in the folder";
    for (const auto& name : onDisk)
    {
        if (served.count (name) == 0)
        {
            // rfind with position 0 can match at the very start and nowhere else, which makes it a
            // prefix test.
            EXPECT_TRUE (name.rfind ("fonts-LICENSE-", 0) == 0) << name << " is in the folder but not served";
        }
    }
}

// The page loads every script and style sheet that is served, and only those;
// every served font is named by a served style sheet.
TEST (TqWebTable, ThePageLoadsEveryServedScriptAndStyleSheet)
{
    const auto page = juce::File (TQ_WEB_SOURCE_DIR).getChildFile ("index.html").loadFileAsString().toStdString();
    std::set<std::string> loaded, named;
    // Capture group 1 is the quoted address. The pattern expects src, or rel and then href,
    // directly after the tag name; a tag with its attributes in another order is not matched and
    // its file is reported as not loaded.
    const std::regex tag (R"re(<(?:script src|link rel="stylesheet" href)="([^"]+)")re");
    for (auto it = std::sregex_iterator (page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it)
        loaded.insert ((*it)[1]);

    // Only double-quoted url("...") forms are matched, so a font named with single quotes would be
    // reported as unnamed.
    const std::regex font (R"re(url\("([^"]+\.woff2)"\))re");
    for (const auto* name : tq::web::servedFiles)
    {
        const std::string n (name);
        // The length test comes first because size() - 4 would wrap around for a shorter name and
        // compare would then throw.
        if (n.size() > 4 && n.compare (n.size() - 4, 4, ".css") == 0)
        {
            const auto css = juce::File (TQ_WEB_SOURCE_DIR).getChildFile (name).loadFileAsString().toStdString();
            for (auto it = std::sregex_iterator (css.begin(), css.end(), font); it != std::sregex_iterator(); ++it)
                named.insert ((*it)[1]);
        }
    }

    // What should be loaded follows from the extensions in the served list alone. Sets are
    // compared, so order does not matter and loading a file twice goes unnoticed.
    std::set<std::string> expectLoaded, expectNamed;
    for (const auto* name : tq::web::servedFiles)
    {
        const juce::String n (name);
        if (n.endsWith (".js") || n.endsWith (".css"))
            expectLoaded.insert (name);
        else if (n.endsWith (".woff2"))
            expectNamed.insert (name);
    }
    EXPECT_EQ (loaded, expectLoaded);
    EXPECT_EQ (named, expectNamed);
}

TEST (TqWebTable, LookupsRefuseNullEmptyAndNonIdentifiers)
{
    // The size starts at 123 before each lookup, so reading 0 afterwards proves that the failed
    // lookup wrote it.
    int size = 123;
    EXPECT_EQ (TqWeb::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    size = 123;
    EXPECT_EQ (TqWeb::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);

    size = 123;
    EXPECT_EQ (TqWeb::getNamedResource ("index.html", size), nullptr);
    EXPECT_EQ (size, 0);

    // A lookup takes the resource name, not the file name, and matches its case exactly; neither
    // of these two spellings may be found.
    EXPECT_EQ (TqWeb::getNamedResourceOriginalFilename ("index.html"), nullptr);
    EXPECT_EQ (TqWeb::getNamedResourceOriginalFilename ("Index_html"), nullptr);
    EXPECT_EQ (TqWeb::getNamedResourceOriginalFilename (""), nullptr);
}

TEST (TqWebTable, TheProductDescriptionCarriesTheTable)
{
    const auto& c = product();
    // Addresses are compared, not contents: the description must point at the generated table
    // itself. The cast only adds const so that the pointer types match.
    EXPECT_EQ (c.resourceNames, (const char* const*) TqWeb::namedResourceList);
    EXPECT_EQ (c.resourceCount, TqWeb::namedResourceListSize);
    EXPECT_EQ (c.getResource, &TqWeb::getNamedResource);
    EXPECT_EQ (c.getResourceFilename, &TqWeb::getNamedResourceOriginalFilename);
}

// Until the face paints, the editor shows this colour: it must be the face's
// own slab, or the window flashes another colour at every opening.
TEST (TqWebTable, TheEditorsFirstColourIsTheFacesSlab)
{
    const auto r = tq::provideResource (product(), "/sat-lite.css");
    ASSERT_TRUE (r.has_value());
    const auto css = juce::String::fromUTF8 ((const char*) r->data.data(), (int) r->data.size());
    // The colour is read from the style sheet as served: find the variable's declaration, then
    // take the six characters after the next #. The value therefore has to be written with six hex
    // digits.
    const auto at = css.indexOf ("--lite-slab:");
    ASSERT_GE (at, 0);
    const auto hex = css.substring (at).fromFirstOccurrenceOf ("#", false, false).substring (0, 6);
    // The mask removes the alpha byte, and the padding restores leading zeros that toHexString
    // leaves out: 0x0a0b0c would come out as a0b0c. The digits are lower case, so those in the
    // style sheet must be too.
    EXPECT_EQ (juce::String::toHexString ((int) (product().faceBackground & 0xffffffu)).paddedLeft ('0', 6), hex);
    // The top byte is alpha, and 0xff makes the background fully opaque.
    EXPECT_EQ (product().faceBackground >> 24, 0xffu);
}

TEST (ResourceProvider, ServesEveryFileExactlyAsOnDisk)
{
    // Also catches a stale build that did not re-embed an edited file.
    for (const char* name : tq::web::servedFiles)
    {
        SCOPED_TRACE (name);
        const auto r = tq::provideResource (product(), juce::String ("/") + name);
        ASSERT_TRUE (r.has_value());
        EXPECT_TRUE (sameBytes (*r, fileOnDisk (name)));
        EXPECT_EQ (r->mimeType, tq::mimeTypeFor (name));
    }
}

TEST (ResourceProvider, ResolvesPathsQueriesAndDirectories)
{
    struct Case { const char* path; const char* served; const char* mime; };
    // The address is cut at the first ? or #, then the part after the last slash is the name, and
    // an empty name means index.html. The cut has to come first: in /tq-lite.css?x=/ the last
    // slash is in the query and would leave no name. In /#/tq-lite.css just the slash remains,
    // hence the index page.
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "/?reload=1", "index.html", "text/html" },
        { "/index.html?v=3&x=/", "index.html", "text/html" },
        { "index.html?", "index.html", "text/html" },
        { "/tq-lite.css", "tq-lite.css", "text/css" },
        { "/a/b/c/d/tq-lite.css", "tq-lite.css", "text/css" },
        { "deep/er/tq-host.js?x", "tq-host.js", "text/javascript" },
        { "/fonts/Italiana-n400.woff2", "Italiana-n400.woff2", "font/woff2" },
        // a '/' in the query or the fragment is not part of the path
        { "/tq-lite.css?x=/", "tq-lite.css", "text/css" },
        { "/a/tq-host.js?next=/b/index.html", "tq-host.js", "text/javascript" },
        { "/tq-lite.css#part/two", "tq-lite.css", "text/css" },
        { "/tq-lite.css#frag?x=/", "tq-lite.css", "text/css" },
        { "/tq-host.js?a=1#b/c", "tq-host.js", "text/javascript" },
        { "/#/tq-lite.css", "index.html", "text/html" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto r = tq::provideResource (product(), c.path);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->mimeType, c.mime);
        EXPECT_TRUE (sameBytes (*r, fileOnDisk (c.served)));
    }
}

TEST (ResourceProvider, ServesNothingForUnknownOrMiscasedNames)
{
    // Names match exactly, case included. The resource names of the table, such as index_html, are
    // not addresses, and a known name with more text behind it is unknown.
    for (const char* path : { "/INDEX.HTML", "/Tq-host.js", "/tq-host.JS", "/favicon.ico", "/photo.jpeg",
                              "/index_html", "/tqhost_js", "/tq-host.js.map" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (tq::provideResource (product(), path).has_value());
    }
}

TEST (ResourceProvider, TheThreeMontserratWeightsAreOneFont)
{
    const auto n400 = tq::provideResource (product(), "/Montserrat-n400.woff2");
    ASSERT_TRUE (n400.has_value());
    // The byte counts are fixed here, so exchanging a font means updating these numbers as well.
    EXPECT_EQ (n400->data.size(), 37956u);

    for (const char* other : { "/Montserrat-n500.woff2", "/Montserrat-n600.woff2" })
    {
        const auto r = tq::provideResource (product(), other);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->mimeType, "font/woff2");
        // The weights are separate table entries with identical bytes, so replacing one of them
        // alone breaks this.
        EXPECT_EQ (r->data, n400->data);
    }

    const auto italiana = tq::provideResource (product(), "/Italiana-n400.woff2");
    ASSERT_TRUE (italiana.has_value());
    EXPECT_EQ (italiana->data.size(), 10100u);
    EXPECT_EQ (italiana->mimeType, "font/woff2");
}

TEST (ResourceProvider, WalksOnlyTheCountedEntriesOfADescription)
{
    tq::Config c;
    // A default description has no names and no lookup functions, and must give an empty result
    // instead of calling through them.
    EXPECT_FALSE (tq::provideResource (c, "/").has_value()); // no table at all

    c.resourceNames = TqWeb::namedResourceList;
    c.getResource = TqWeb::getNamedResource;
    c.getResourceFilename = TqWeb::getNamedResourceOriginalFilename;
    c.resourceCount = 4; // the fonts only
    EXPECT_TRUE (tq::provideResource (c, "/Montserrat-n600.woff2").has_value());
    // index.html is in the table but lies past the count. The four fonts start with capitals and
    // so come first in byte order, with Montserrat-n600.woff2 as the last one counted.
    EXPECT_FALSE (tq::provideResource (c, "/index.html").has_value());
}

TEST (MimeTypes, FollowTheExtensionInAnyCase)
{
    struct Case { const char* name; const char* mime; };
    // What follows the last dot decides, so m.js.map is not a script. Case is ignored here
    // although it matters when a file is looked up by name. An extension outside the known set,
    // such as jpeg, gives the general binary type, as does a name without one.
    const Case cases[] = {
        { "a.html", "text/html" }, { "A.HTML", "text/html" }, { "s.Css", "text/css" },
        { "x.js", "text/javascript" }, { "f.WOFF2", "font/woff2" }, { "p.png", "image/png" },
        { "v.svg", "image/svg+xml" }, { "j.jpg", "image/jpeg" }, { "d.json", "application/json" },
        { "j.jpeg", "application/octet-stream" }, { "m.js.map", "application/octet-stream" },
        { "noext", "application/octet-stream" }, { "", "application/octet-stream" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tq::mimeTypeFor (c.name), c.mime) << c.name;
}
