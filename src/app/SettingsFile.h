#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tq::app
{

/** The application's settings file (JUCE's XML properties format), always
    replaced atomically and durably. A change is written a moment after it is
    made (the options' millisecondsBeforeSaving, counted from the first change
    not yet written, so a stream of changes cannot postpone it), whenever
    flush() is called, and on destruction. JUCE's own save() writes nothing. */
class SettingsFile : public juce::PropertiesFile
{
public:
    explicit SettingsFile (const Options& wanted);
    ~SettingsFile() override;

    /** Writes the file now if anything changed since it was last written;
        false when that write failed (the changes stay pending). */
    bool flush();

protected:
    void propertyChanged() override;

private:
    class Delay;

    static Options withoutJuceSaving (Options wanted);
    bool write();

    std::unique_ptr<Delay> delay;
    const int millisecondsBeforeWriting;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};

} // namespace tq::app
