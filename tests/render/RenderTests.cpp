// tq-render, run as a program on generated WAV files.
#include "../common/FolderSnapshot.h"
#include "saturator/Plugin.h"
#include "saturator/SatEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Starts the tool at TQ_RENDER_PATH as a child process on WAV files made in a temporary folder
// that belongs to one test, and judges it from outside by exit code, printed text and the files it
// leaves. Sound is checked by running the same input through an engine inside the test process,
// with the same block size and settings, and comparing the two buffers sample by sample. Refusals
// are checked by recording the folder's contents before the run and comparing afterwards. A test
// therefore writes its inputs first, takes that record next, and then starts the tool.
struct Result
{
    // Stays -1 when the process could not be started. That alone would satisfy a check for a
    // non-zero code, so the refusal tests also look for the tool's own message in the output.
    int code = -1;
    juce::String output;
};

// By default standard output and standard error arrive mixed in one string. Pass wantStdOut alone
// when the output must be parsed.
Result runTool (const juce::StringArray& args, int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray cmd { TQ_RENDER_PATH };
    cmd.addArray (args);
    juce::ChildProcess p;
    Result r;
    if (! p.start (cmd, streams))
        return r;
    // Reads to the end of the stream before waiting. A child that fills its output pipe blocks
    // until someone reads it, so waiting first could stall both sides.
    r.output = p.readAllProcessOutput();
    // The minute counts from the end of the output, since the read above already blocks while the
    // child keeps its streams open.
    p.waitForProcessToFinish (60000);
    r.code = (int) p.getExitCode();
    return r;
}

class Render : public ::testing::Test
{
protected:
    // Supplies an unused path in the system's temporary folder. Nothing exists there until SetUp
    // creates a folder under that name.
    juce::TemporaryFile dirFile;
    juce::File dir;

    void SetUp() override
    {
        dir = dirFile.getFile();
        ASSERT_TRUE (dir.createDirectory());
    }
    // Recursive because a folder that still holds files cannot be removed by a plain delete.
    void TearDown() override { dir.deleteRecursively(); }

    juce::File path (const char* name) const { return dir.getChildFile (name); }

    // Every file in the folder, hidden ones included.
    juce::Array<juce::File> files() const { return dir.findChildFiles (juce::File::findFiles, false); }

    // Their names, sorted, as one line.
    juce::String listing() const
    {
        juce::StringArray names;
        for (const auto& f : files())
            names.add (f.getFileName());
        // The order in which a folder is searched is not fixed, so the names are sorted to make
        // two listings comparable as strings. Files are compared by name here, not by content.
        names.sort (false);
        return names.joinIntoString (" ");
    }

    // A WAV file written byte by byte: any format tag and sample size, and a
    // data chunk that may claim more bytes than follow.
    static void writeRawWav (const juce::File& f, int formatTag, int bits, int containerBytes, int channels,
                             int frames, juce::int64 claimedBytes = -1)
    {
        // The container size, not the bit depth, sets the frame size: 12-bit samples in 2-byte
        // containers on 2 channels give 4 bytes a frame.
        const int blockAlign = containerBytes * channels;
        const int dataBytes = frames * blockAlign;
        // A negative claim means an honest header, with the size taken from the bytes really
        // written.
        if (claimedBytes < 0)
            claimedBytes = dataBytes;

        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // The RIFF size counts what follows its own field: 4 bytes for "WAVE", 24 for the format
        // chunk and 8 for the data chunk's header make 36, plus the data. It follows the claimed
        // size, so both fields tell the same story when the claim is false.
        out.writeInt ((int) (36 + claimedBytes));
        out.write ("WAVEfmt ", 8);
        // 16 bytes is the plain format chunk, with no extension fields after the bit depth.
        out.writeInt (16);
        out.writeShort ((short) formatTag);
        out.writeShort ((short) channels);
        out.writeInt (48000);
        out.writeInt (48000 * blockAlign);
        out.writeShort ((short) blockAlign);
        out.writeShort ((short) bits);
        out.write ("data", 4);
        out.writeInt ((int) claimedBytes);
        for (int i = 0; i < dataBytes; ++i)
            out.writeByte ((char) (i * 37 + 11)); // anything but silence
        // A failed assertion here leaves this helper, not the calling test, which goes on to its
        // next statement.
        ASSERT_TRUE (f.replaceWithData (out.getData(), out.getDataSize()));
    }

    // A 330 Hz tone with a weaker 4100 Hz one on top. The low tone's level falls by channel (0.6,
    // 0.4, 0.2), so swapped or copied channels show up as differences. The peak stays within 0.7,
    // so writing to an integer format does not clip.
    static juce::AudioBuffer<float> signal (int channels, int n, double rate)
    {
        juce::AudioBuffer<float> b (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, (float) ((0.6 - 0.2 * c) * std::sin (2.0 * 3.14159265 * 330.0 * i / rate)
                                            + 0.1 * std::sin (2.0 * 3.14159265 * 4100.0 * i / rate)));
        return b;
    }

    static void writeWav (const juce::File& f, const juce::AudioBuffer<float>& b, double rate, int bits)
    {
        // JUCE opens an output stream at the end of an existing file, so without the delete a
        // second write to the same path would append to the first.
        f.deleteFile();
        juce::WavAudioFormat wav;
        // The writer takes over the released stream. Its destruction on return completes the
        // header and closes the file, so the tool can be started as soon as this helper is done.
        std::unique_ptr<juce::AudioFormatWriter> w (
            wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned) b.getNumChannels(), bits, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    // The defaults are what readWav returns for a file it cannot open: an empty buffer and a rate
    // of 0, which make a test's size and rate checks fail instead of crashing it.
    struct Wav
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        bool floating = false;
    };

    static Wav readWav (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        // The true hands the stream to the format even on failure, so it is deleted when no reader
        // can be made.
        std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
        Wav w;
        if (r == nullptr)
            return w;
        w.audio.setSize ((int) r->numChannels, (int) r->lengthInSamples);
        // Integer samples are converted to floats here, so files of different bit depths can be
        // compared with engine output.
        r->read (&w.audio, 0, (int) r->lengthInSamples, 0, true, true);
        w.rate = r->sampleRate;
        w.bits = (int) r->bitsPerSample;
        w.floating = r->usesFloatingPointData;
        return w;
    }

    // The engine run directly, block by block, with settings changed at block starts.
    static juce::AudioBuffer<float> direct (tq::Engine& e, juce::AudioBuffer<float> in, double rate, int block,
                                            const std::function<const float* (int pos)>& paramsAt)
    {
        e.prepare (rate, block, in.getNumChannels());
        // The settings for position 0 are asked for twice, here and again for the first block, so
        // paramsAt must give the same answer when called again at 0.
        e.latencyHint (paramsAt (0));
        for (int pos = 0; pos < in.getNumSamples(); pos += block)
        {
            // The last block is shortened to what is left: 30000 samples in blocks of 512 make 58
            // full blocks and one of 304.
            const int n = std::min (block, in.getNumSamples() - pos);
            // The view points into the samples of in and copies nothing, so the engine's work
            // lands in the buffer that is returned. As in was passed by value, the caller's buffer
            // is untouched.
            juce::AudioBuffer<float> view (in.getArrayOfWritePointers(), in.getNumChannels(), pos, n);
            e.process (view, paramsAt (pos), {});
        }
        return in;
    }

    // Returns the largest absolute difference between matching samples. The loops follow the size
    // of a, so b needs at least as many channels and samples.
    static float maxDiff (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float worst = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return worst;
    }
};

TEST_F (Render, DoziDefaultsMatchTheApplicationsEngine)
{
    const auto in = signal (2, 30000, 48000.0);
    writeWav (path ("in.wav"), in, 48000.0, 24);
    const auto r = runTool ({ path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;

    const auto out = readWav (path ("out.wav"));
    // The output keeps the input's rate but not its sample format: a 24-bit file comes back as
    // 32-bit float.
    EXPECT_EQ (out.rate, 48000.0);
    EXPECT_EQ (out.bits, 32);
    EXPECT_TRUE (out.floating);
    ASSERT_EQ (out.audio.getNumChannels(), 2);
    ASSERT_EQ (out.audio.getNumSamples(), 30000);

    const auto source = readWav (path ("in.wav")).audio; // as quantised to 24 bits
    auto engine = tq::makeDoziEngine();
    // With no options given, the tool has to match this engine with these five values and blocks
    // of 512.
    const float dozi[5] = { 10.0f, 0.0f, 100.0f, 0.0f, 0.0f };
    const auto want = direct (*engine, source, 48000.0, 512, [&] (int) { return dozi; });
    // No tolerance is needed: the float file stores the result without rounding, and both sides
    // start from the same quantised samples.
    EXPECT_EQ (maxDiff (out.audio, want), 0.0f);
}

TEST_F (Render, FullSettingsMonoAndReport)
{
    const auto in = signal (1, 20000, 44100.0);
    // Float samples survive the file unchanged, so in can be fed to the engine below without
    // reading it back first.
    writeWav (path ("in.wav"), in, 44100.0, 32);
    // Captures standard output alone, so that the whole text can be parsed as one JSON object. The
    // block of 100 has to be repeated in the direct run.
    const auto r = runTool ({ "--model", "fold", "--bias", "30", "--lowcut", "100", "--highcut", "9000", "--auto", "off",
                              "--drive", "20", "--tone", "-40", "--mix", "80", "--out", "-3", "--block", "100", "--report",
                              path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() },
                            juce::ChildProcess::wantStdOut);
    ASSERT_EQ (r.code, 0) << r.output;

    const auto out = readWav (path ("out.wav"));
    ASSERT_EQ (out.audio.getNumChannels(), 1);
    ASSERT_EQ (out.audio.getNumSamples(), 20000);
    EXPECT_EQ (out.rate, 44100.0);

    sat::Engine engine;
    // In order: drive, bias, tone, low cut, high cut, mix, output, model, auto and bypass. Fold is
    // model 4, and auto off is 0. A wrong slot would show up as a difference in sound.
    const float full[10] = { 20, 30, -40, 100, 9000, 80, -3, 4, 0, 0 };
    const auto want = direct (engine, in, 44100.0, 100, [&] (int) { return full; });
    EXPECT_EQ (maxDiff (out.audio, want), 0.0f);

    const auto report = juce::JSON::parse (r.output.trim());
    auto* obj = report.getDynamicObject();
    ASSERT_NE (obj, nullptr) << r.output;
    const char* keys[] = { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span", "heat", "autoGain", "scopePos" };
    // Stops the test on a wrong count, so the loop below never asks for a property beyond the end.
    // The loop also fixes the order of the names, not just their presence.
    ASSERT_EQ (obj->getProperties().size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (obj->getProperties().getName (i).toString(), juce::String (keys[i]));
    EXPECT_EQ ((int) report["latency"], 85);
    EXPECT_EQ ((double) report["sr"], 44100.0);
    // Auto is off in this run, so the reported gain has to be unity.
    EXPECT_EQ ((double) report["autoGain"], 1.0);
}

TEST_F (Render, ScheduleChangesSettingsWhileRunning)
{
    const int n = 48000;
    const auto in = signal (2, n, 48000.0);
    writeWav (path ("in.wav"), in, 48000.0, 32);
    // Each position is a multiple of the 128-sample block (6400 is block 50, 30720 is block 240),
    // so a change falls exactly on a block start. The comment and the empty line check that both
    // are skipped.
    path ("s.txt").replaceWithText ("# drive sweep, then a flavour change\n"
                                    "0 drive=0\n"
                                    "\n"
                                    "6400 drive=15 tone=-30\n"
                                    "12800 drive=23\n"
                                    "25600 model=fold bias=25 auto=off\n"
                                    "30720 bypass=on\n");
    const auto r = runTool ({ "--block", "128", "--schedule", path ("s.txt").getFullPathName(),
                              path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    const auto out = readWav (path ("out.wav"));

    sat::Engine engine;
    // The values in force before the schedule changes them: cuts at 20 and 20000, full mix, auto
    // on. They use the same slots as the array in the previous test.
    float p[10] = { 0, 0, 0, 20, 20000, 100, 0, 0, 1, 0 };
    // Changes build up in p, which is captured by reference: the tone of -30 set at 6400 still
    // holds at 12800, where only the drive moves. This works because direct calls it with rising
    // positions that hit these values exactly.
    const auto want = direct (engine, in, 48000.0, 128, [&] (int pos)
                              {
                                  if (pos == 6400) { p[0] = 15; p[2] = -30; }
                                  if (pos == 12800) p[0] = 23;
                                  if (pos == 25600) { p[7] = 4; p[1] = 25; p[8] = 0; }
                                  if (pos == 30720) p[9] = 1;
                                  return p;
                              });
    EXPECT_EQ (maxDiff (out.audio, want), 0.0f);
    // The changes took effect: bypassed at the end means the delayed input.
    EXPECT_NEAR (out.audio.getSample (0, n - 1), in.getSample (0, n - 1 - 85), 1e-6);
}

TEST_F (Render, BadInputExitsNonZeroAndWritesNothing)
{
    writeWav (path ("in.wav"), signal (2, 1000, 48000.0), 48000.0, 16);
    writeWav (path ("three.wav"), signal (3, 1000, 48000.0), 48000.0, 16);
    path ("text.wav").replaceWithText ("this is not audio\n");
    path ("bad-param.txt").replaceWithText ("0 colour=3\n");
    path ("bad-range.txt").replaceWithText ("0 drive=99\n");
    path ("backwards.txt").replaceWithText ("256 drive=3\n128 drive=4\n");
    const auto in = path ("in.wav").getFullPathName();
    const auto out = path ("out.wav").getFullPathName();
    // Taken after all the inputs are written, so that anything extra found later came from the
    // tool.
    const auto before = listing();

    // The numeric cases lie outside the accepted range or are not numbers. In the case with a bare
    // --block, the input path stands where the number belongs. The last two have too few and too
    // many file names.
    const juce::StringArray cases[] = {
        { path ("missing.wav").getFullPathName(), out },
        { path ("text.wav").getFullPathName(), out },
        { path ("three.wav").getFullPathName(), out },
        { "--colour", "red", in, out },
        { "--drive", "37", in, out },
        { "--drive", "loud", in, out },
        { "--mix", "-1", in, out },
        { "--out", "25", in, out },
        { "--lowcut", "10", in, out },
        { "--highcut", "30000", in, out },
        { "--model", "valve", in, out },
        { "--auto", "maybe", in, out },
        { "--block", "0", in, out },
        { "--block", in, out },
        { "--schedule", path ("bad-param.txt").getFullPathName(), in, out },
        { "--schedule", path ("bad-range.txt").getFullPathName(), in, out },
        { "--schedule", path ("backwards.txt").getFullPathName(), in, out },
        { "--schedule", path ("none.txt").getFullPathName(), in, out },
        { in },
        { in, out, out },
    };
    for (const auto& args : cases)
    {
        const auto r = runTool (args);
        EXPECT_NE (r.code, 0) << args.joinIntoString (" ");
        EXPECT_TRUE (r.output.startsWith ("tq-render: ")) << args.joinIntoString (" ") << ": " << r.output;
        EXPECT_FALSE (path ("out.wav").exists()) << args.joinIntoString (" ");
        EXPECT_EQ (listing(), before) << args.joinIntoString (" "); // nothing half-written either
        // Clears a file left by a failed case, so that one failure does not spread to the cases
        // after it.
        path ("out.wav").deleteFile();
    }
}

TEST_F (Render, SamplesTheReaderDoesNotDecodeAreRefused)
{
    struct Case { const char* name; int formatTag, bits, containerBytes; };
    // Tag 1 is integer PCM and tag 3 is float. The headers are consistent and the data complete,
    // so the sample size is the one thing to refuse.
    const Case cases[] = {
        { "12-bit PCM", 1, 12, 2 },
        { "20-bit PCM", 1, 20, 3 },
        { "16-bit float", 3, 16, 2 },
    };

    for (const auto& c : cases)
    {
        writeRawWav (path ("in.wav"), c.formatTag, c.bits, c.containerBytes, 2, 4800);
        const auto before = listing();
        const auto r = runTool ({ path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() });
        EXPECT_EQ (r.code, 1) << c.name;
        EXPECT_TRUE (r.output.startsWith ("tq-render: ")) << c.name << ": " << r.output;
        // The message has to name the depth it refused, such as "12-bit", and not just report a
        // bad file.
        EXPECT_TRUE (r.output.contains (juce::String (c.bits) + "-bit")) << c.name << ": " << r.output;
        EXPECT_EQ (listing(), before) << c.name;
    }
}

TEST_F (Render, AHeaderClaimingThousandsOfChannelsIsRefusedBeforeItIsDecoded)
{
    // Found by fuzzing: an extensible format chunk claiming 8450 channels
    // drives JUCE's reader into undefined behaviour while it names them.
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, "UklGRkQBAABXQVZFZm10IBAA9v/+/wIhAAACdG1mAACYCQQABt4AAAYARqkC"));
    ASSERT_TRUE (path ("many.wav").replaceWithData (bytes.getData(), bytes.getDataSize()));

    const auto before = listing();
    const auto r = runTool ({ path ("many.wav").getFullPathName(), path ("out.wav").getFullPathName() });
    // An exact code, unlike a mere non-zero check, also rules out a tool that never started, which
    // would leave -1.
    EXPECT_EQ (r.code, 1);
    EXPECT_TRUE (r.output.startsWith ("tq-render: ")) << r.output;
    EXPECT_EQ (listing(), before);

    // The reader takes every format chunk it meets, so a second one counts too.
    juce::MemoryOutputStream second;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (second, "UklGRkyUAABXQVZFZm10IBAAAAABAAEAQB8AAEQfAABXQVZFZm10IBAA///+/wEIQB8AAEQfAABXCAgICAgICAgIRWZtdCAQAAA="));
    ASSERT_TRUE (path ("second.wav").replaceWithData (second.getData(), second.getDataSize()));
    const auto r2 = runTool ({ path ("second.wav").getFullPathName(), path ("out.wav").getFullPathName() });
    EXPECT_EQ (r2.code, 1);
    EXPECT_TRUE (r2.output.startsWith ("tq-render: ")) << r2.output;

    // The format chunk is found behind other chunks, as in files from editors.
    writeRawWav (path ("plain.wav"), 1, 16, 2, 2, 480);
    juce::MemoryBlock block;
    ASSERT_TRUE (path ("plain.wav").loadFileAsData (block));
    juce::MemoryOutputStream listed;
    // The first 12 bytes are "RIFF", the size and "WAVE". The new chunk goes between them and the
    // original format chunk.
    listed.write (block.getData(), 12);
    listed.write ("LIST", 4);
    // The size says 5 but 6 bytes follow, because RIFF chunks start at even offsets. A parser that
    // skipped just 5 would land on the padding byte and miss the format chunk.
    listed.writeInt (5);
    listed.write ("INFO\0\0", 6); // odd size, padded
    listed.write (static_cast<const char*> (block.getData()) + 12, block.getSize() - 12);
    ASSERT_TRUE (path ("listed.wav").replaceWithData (listed.getData(), listed.getDataSize()));
    EXPECT_EQ (runTool ({ path ("listed.wav").getFullPathName(), path ("out.wav").getFullPathName() }).code, 0);
}

TEST_F (Render, EverySampleFormatTheReaderDecodesIsRendered)
{
    const auto in = signal (1, 4800, 48000.0);

    for (const int bits : { 8, 16, 24, 32 }) // 32 is float; the rest PCM
    {
        writeWav (path ("in.wav"), in, 48000.0, bits);
        const auto r = runTool ({ path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() });
        ASSERT_EQ (r.code, 0) << bits << ": " << r.output;
        const auto out = readWav (path ("out.wav"));
        EXPECT_EQ (out.audio.getNumSamples(), 4800) << bits;
        // Guards against a file of the right length that holds silence, as a misread format might
        // give.
        EXPECT_GT (out.audio.getMagnitude (0, 4800), 0.1f) << bits;
    }

    // Written by hand because writeWav produces float at 32 bits. The samples are an arbitrary
    // byte pattern, so the length is what gets checked.
    writeRawWav (path ("in.wav"), 1, 32, 4, 1, 4800); // 32-bit PCM
    const auto r = runTool ({ path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.output;
    EXPECT_EQ (readWav (path ("out.wav")).audio.getNumSamples(), 4800);
}

TEST_F (Render, ADataChunkClaimingMoreThanTheFileHoldsRendersWhatIsThere)
{
    struct Case { const char* name; juce::int64 claimedBytes; int bytesCut; int framesThere; };
    // Frames are 4 bytes, two channels of 16 bits, so 1000 frames hold 4000 bytes. Cutting 3
    // leaves 3997, which is 999 whole frames and one stray byte, and the partial frame must be
    // dropped.
    const Case cases[] = {
        { "claims forty times its length", 40 * 1000 * 4, 0, 1000 },
        { "cut inside its last frame", 1000 * 4, 3, 999 },
        { "claims an odd size beyond its end", 1000 * 4 + 4001, 0, 1000 },
    };

    for (const auto& c : cases)
    {
        writeRawWav (path ("in.wav"), 1, 16, 2, 2, 1000, c.claimedBytes);
        if (c.bytesCut > 0)
        {
            juce::MemoryBlock bytes;
            path ("in.wav").loadFileAsData (bytes);
            path ("in.wav").replaceWithData (bytes.getData(), bytes.getSize() - (size_t) c.bytesCut);
        }

        const auto r = runTool ({ path ("in.wav").getFullPathName(), path ("out.wav").getFullPathName() });
        ASSERT_EQ (r.code, 0) << c.name << ": " << r.output;
        // A short file is rendered with exit code 0, but the tool has to say how many frames it
        // really found.
        EXPECT_TRUE (r.output.contains ("holds " + juce::String (c.framesThere))) << c.name << ": " << r.output;

        // The frames that are there, run through the engine as they read.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (path ("in.wav").createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // Sized by the known frame count. readWav would trust the reader's length, which a false
        // header can inflate.
        juce::AudioBuffer<float> source (2, c.framesThere);
        reader->read (&source, 0, c.framesThere, 0, true, true);
        auto engine = tq::makeDoziEngine();
        const float dozi[5] = { 10.0f, 0.0f, 100.0f, 0.0f, 0.0f };
        const auto want = direct (*engine, source, 48000.0, 512, [&] (int) { return dozi; });

        const auto out = readWav (path ("out.wav"));
        ASSERT_EQ (out.audio.getNumSamples(), c.framesThere) << c.name;
        EXPECT_EQ (maxDiff (out.audio, want), 0.0f) << c.name;
    }
}

TEST_F (Render, AnInterruptedRunLeavesNoFileBehind)
{
    // Long enough, in one-sample blocks, to be caught in the middle.
    writeWav (path ("in.wav"), signal (2, 48000 * 20, 48000.0), 48000.0, 16);
    const auto out = path ("out.wav");
    // An older file at the target shows that an interrupted run neither removes nor overwrites it.
    ASSERT_TRUE (out.replaceWithText ("an older render"));
    const auto before = listing();

    for (const int signalNumber : { SIGINT, SIGTERM })
    {
        // These strings own the text that argv points to, so they must outlive the spawn call. The
        // process is spawned directly, not through runTool, because the test needs its pid to
        // signal it.
        const std::string tool = TQ_RENDER_PATH, block = "--block", one = "1";
        const std::string in = path ("in.wav").getFullPathName().toStdString(), target = out.getFullPathName().toStdString();
        char* const argv[] = { const_cast<char*> (tool.c_str()), const_cast<char*> (block.c_str()), const_cast<char*> (one.c_str()),
                               const_cast<char*> (in.c_str()), const_cast<char*> (target.c_str()), nullptr };
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);

        // Waits until samples are being written, then interrupts.
        bool rendering = false;
        // Polls for a file that is neither the input nor the target and has grown past 4096 bytes,
        // more than a bare header would take. After 20000 tries, at least 20 seconds, it gives up.
        for (int i = 0; i < 20000 && ! rendering; ++i)
        {
            for (const auto& f : files())
                if (f != out && f != path ("in.wav") && f.getSize() > 4096)
                    rendering = true;
            if (! rendering)
                juce::Thread::sleep (1);
        }
        ASSERT_TRUE (rendering) << "the render was not seen running";
        kill (pid, signalNumber);

        int status = 0;
        // Waiting for the child makes the folder checks below meaningful, since its cleanup is
        // over once it has ended.
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        // The tool has to die from the signal itself, not exit with a code of its own, so that a
        // calling shell or script can tell it was interrupted.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << signalNumber;
        EXPECT_EQ (listing(), before) << signalNumber;
        EXPECT_EQ (out.loadFileAsString(), "an older render") << signalNumber;
    }
}

TEST_F (Render, AnOutputThatMustNotBeReplacedIsRefusedBeforeAnythingIsRendered)
{
    writeWav (path ("in.wav"), signal (2, 4800, 48000.0), 48000.0, 16);
    // Returns a string by value. Its c_str() stays valid to the end of the full expression, which
    // is long enough for the system calls below.
    const auto at = [this] (const char* name) { return path (name).getFullPathName().toStdString(); };

    // arrange sets up the folder for one case, output is the name handed to the tool, and says is
    // text its message must contain.
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        const char* output;
        const char* says;
    };

    // Link targets are relative and resolve from the link's own folder. "same" points to ".", so
    // same/in.wav reaches the input by another path. The hard link is a full second name with
    // nothing to resolve, so comparing resolved paths cannot reveal it; the identity of the file
    // itself must be compared.
    const Case cases[] = {
        { "a link to the input", [&] { ASSERT_EQ (symlink ("in.wav", at ("link.wav").c_str()), 0); }, "link.wav", "is the input file" },
        { "a link to a link to the input", [&]
          {
              ASSERT_EQ (symlink ("in.wav", at ("middle.wav").c_str()), 0);
              ASSERT_EQ (symlink ("middle.wav", at ("link.wav").c_str()), 0);
          },
          "link.wav", "is the input file" },
        { "the input through a linked folder", [&] { ASSERT_EQ (symlink (".", at ("same").c_str()), 0); }, "same/in.wav",
          "is the input file" },
        { "a second name of the input", [&] { ASSERT_EQ (link (at ("in.wav").c_str(), at ("hard.wav").c_str()), 0); }, "hard.wav",
          "is the input file" },
        { "a folder", [&] { ASSERT_TRUE (path ("out.wav").createDirectory()); }, "out.wav", "is a folder" },
        { "a read-only file", [&]
          {
              ASSERT_TRUE (path ("out.wav").replaceWithText ("an older render"));
              ASSERT_EQ (chmod (at ("out.wav").c_str(), 0444), 0);
          },
          "out.wav", "is read-only" },
        { "a link to a read-only file", [&]
          {
              ASSERT_TRUE (path ("kept.wav").replaceWithText ("an older render"));
              ASSERT_EQ (chmod (at ("kept.wav").c_str(), 0400), 0);
              ASSERT_EQ (symlink ("kept.wav", at ("out.wav").c_str()), 0);
          },
          "out.wav", "is read-only" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        // Taken after arrange, so the links and files of the case belong to the expected state.
        const auto before = tq::test::snapshotOf (dir.getFullPathName().toStdString());

        const auto r = runTool ({ path ("in.wav").getFullPathName(), path (c.output).getFullPathName() });
        EXPECT_NE (r.code, 0);
        EXPECT_TRUE (r.output.startsWith ("tq-render: ")) << r.output;
        EXPECT_TRUE (r.output.contains (c.says)) << r.output;
        EXPECT_EQ (tq::test::snapshotOf (dir.getFullPathName().toStdString()), before); // the input above all

        // Removes what the case added and keeps the input for the next one. Folders are included
        // because one case creates a folder. JUCE does not follow links here by default, so
        // deleting "same" removes the link and not the folder it points to.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f != path ("in.wav"))
                f.deleteRecursively();
    }
}

TEST_F (Render, AnOutputNameOfUpTo255BytesIsWritten)
{
    writeWav (path ("in.wav"), signal (1, 4800, 48000.0), 48000.0, 16);

    // 125 characters of two bytes each plus the 5 bytes of "e.wav" make 255, in only 130
    // characters. Counting characters instead of bytes would misjudge this name.
    juce::String wide; // 255 bytes: two-byte characters and ".wav"
    for (int i = 0; i < 125; ++i)
        wide << juce::String::charToString (0xe9);
    wide << "e.wav";

    // 255 bytes is the usual limit for one file name, so a working file named by adding to the
    // output's name could not be created. The plain name reaches it with 251 letters and ".wav".
    for (const auto& name : { juce::String::repeatedString ("o", 251) + ".wav", wide })
    {
        ASSERT_EQ (name.getNumBytesAsUTF8(), 255u);
        const auto r = runTool ({ path ("in.wav").getFullPathName(), dir.getChildFile (name).getFullPathName() });
        EXPECT_EQ (r.code, 0) << r.output;
        EXPECT_EQ (readWav (dir.getChildFile (name)).audio.getNumSamples(), 4800);
        // The input and the output, with no working file left beside them.
        EXPECT_EQ (files().size(), 2);
        dir.getChildFile (name).deleteFile();
    }
}

TEST_F (Render, HelpDocumentsTheSchedule)
{
    // Asking for help without any file names has to succeed, unlike a run with too few of them.
    const auto r = runTool ({ "--help" });
    EXPECT_EQ (r.code, 0);
    EXPECT_TRUE (r.output.contains ("--schedule FILE"));
    EXPECT_TRUE (r.output.contains ("SAMPLE NAME=VALUE"));
}

} // namespace
