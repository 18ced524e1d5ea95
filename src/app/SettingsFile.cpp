/*
 * Saves properties through an atomic replace instead of JUCE's own writer. A change reaches
 * propertyChanged(), which writes at once, starts a one-shot timer or leaves it pending; timer and
 * destructor both end in flush(), which writes only unsaved changes.
 */
#include "SettingsFile.h"
#include "base/AtomicFileWriter.h"

namespace tq::app
{

class SettingsFile::Delay : public juce::Timer
{
public:
    explicit Delay (SettingsFile& file) : owner (file) {}

    void timerCallback() override
    {
        stopTimer();
        owner.flush();
    }

private:
    SettingsFile& owner;
};

//==============================================================================
SettingsFile::SettingsFile (const Options& wanted)
    : juce::PropertiesFile (withoutJuceSaving (wanted)),
      delay (std::make_unique<Delay> (*this)),
      millisecondsBeforeWriting (wanted.millisecondsBeforeSaving)
{
}

SettingsFile::~SettingsFile()
{
    // The timer goes first, so it cannot call flush() on an object being destroyed.
    delay = nullptr;
    flush();
}

juce::PropertiesFile::Options SettingsFile::withoutJuceSaving (Options wanted)
{
    // Stops the base class from writing; the caller's delay lives on in millisecondsBeforeWriting.
    wanted.doNotSave = true;
    wanted.millisecondsBeforeSaving = -1;
    wanted.storageFormat = storeAsXML;
    return wanted;
}

void SettingsFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();

    // With a delay of 500, changes at 0 and 300 ms share one write at about 500; a negative delay
    // starts no timer.
    if (millisecondsBeforeWriting == 0)
        flush();
    else if (millisecondsBeforeWriting > 0 && delay != nullptr && ! delay->isTimerRunning())
        delay->startTimer (millisecondsBeforeWriting);
}

bool SettingsFile::flush()
{
    // Held until the flag is cleared, so a change from another thread cannot slip in after the
    // write and be marked saved.
    const juce::ScopedLock scope (getLock());

    if (! needsToBeSaved())
        return true;

    if (! write())
        return false;

    setNeedsToBeSaved (false);
    return true;
}

bool SettingsFile::write()
{
    // The layout JUCE reads back: a value that parses as XML is stored as an element.
    juce::XmlElement doc ("PROPERTIES");
    const auto& values = getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);

        if (auto element = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (element.release());
        else
            e->setAttribute ("val", values.getAllValues()[i]);
    }

    const auto text = doc.toString();
    const auto& target = getFile();

    return target.getParentDirectory().createDirectory().wasOk()
        && replaceFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

} // namespace tq::app
