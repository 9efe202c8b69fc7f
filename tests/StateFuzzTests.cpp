// Feeds damaged, random and hostile state blobs to the processor: it must never crash or hang, and every
// parameter must stay finite and within its range afterwards.

#include "TestHelpers.h"

#include "shared/StateValidation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
juce::MemoryBlock treeBytes(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return out.getMemoryBlock();
}

void expectParametersSane(SelvoProcessor& processor, const juce::String& what)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        const float raw = processor.getParameterTree().getRawParameterValue(ranged->getParameterID())->load();
        ASSERT_TRUE(std::isfinite(raw)) << what << ": " << ranged->getParameterID();
        ASSERT_GE(raw, range.start) << what << ": " << ranged->getParameterID();
        ASSERT_LE(raw, range.end) << what << ": " << ranged->getParameterID();
    }
}

// A processor prepared at a low rate, so that the synthetic rebuild each accepted state causes stays cheap.
std::unique_ptr<SelvoProcessor> cheapProcessor()
{
    auto processor = std::make_unique<SelvoProcessor>();
    processor->prepareToPlay(4000.0, 64);
    return processor;
}

juce::MemoryBlock validState(SelvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(SelvoProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int)block.getSize());
}

// Bytes of a chain of nested trees, each with one child, depth levels deep.
juce::MemoryBlock deepTree(int depth)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < depth; ++i)
    {
        out.writeString("PARAMETERS");
        out.writeCompressedInt(0); // properties
        out.writeCompressedInt(1); // children
    }
    out.writeString("PARAM");
    out.writeCompressedInt(0);
    out.writeCompressedInt(0);
    return out.getMemoryBlock();
}
} // namespace

TEST(StateFuzz, TruncationsAndBitFlips)
{
    auto processor = cheapProcessor();
    juce::Random random(20261212);
    const auto base = validState(*processor);

    for (size_t length = 0; length < base.getSize(); ++length)
    {
        juce::MemoryBlock truncated(base.getData(), length);
        restore(*processor, truncated);
        expectParametersSane(*processor, "truncated at " + juce::String((int)length));
    }

    for (int round = 0; round < 1500; ++round)
    {
        auto mutated = base;
        auto* bytes = static_cast<juce::uint8*>(mutated.getData());
        const int flips = 1 + random.nextInt(4);
        for (int f = 0; f < flips; ++f)
            bytes[random.nextInt((int)mutated.getSize())] ^= (juce::uint8)(1 << random.nextInt(8));
        restore(*processor, mutated);
        expectParametersSane(*processor, "bit flips, round " + juce::String(round));
    }
}

TEST(StateFuzz, RandomBytes)
{
    auto processor = cheapProcessor();
    juce::Random random(7);
    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock blob((size_t)random.nextInt(600));
        random.fillBitsRandomly(blob.getData(), blob.getSize());
        if (blob.getSize() > 0 && round % 2 == 0)
            static_cast<char*>(blob.getData())[0] = 'P'; // often a plausible tree type
        restore(*processor, blob);
        expectParametersSane(*processor, "random round " + juce::String(round));
    }
}

TEST(StateFuzz, WrongTypesAndHugeValues)
{
    auto processor = cheapProcessor();
    const auto tree =
        juce::ValueTree::readFromData(validState(*processor).getData(), validState(*processor).getSize());
    ASSERT_TRUE(tree.isValid());

    juce::MemoryBlock binary("abc", 3);
    juce::Array<juce::var> array{1, 2.5, "x"};
    const juce::var values[] = {
        "abc",
        "",
        true,
        (juce::int64)1 << 60,
        1e300,
        -1e300,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        juce::var(binary),
        juce::var(array),
        juce::var(),
        1e-320,
    };

    for (const auto& value : values)
        for (int child = 0; child < tree.getNumChildren(); ++child)
        {
            auto copy = tree.createCopy();
            copy.getChild(child).setProperty("value", value, nullptr);
            restore(*processor, treeBytes(copy));
            expectParametersSane(*processor,
                                 "value " + value.toString() + " on child " + juce::String(child));

            auto otherId = tree.createCopy();
            otherId.getChild(child).setProperty("id", value, nullptr);
            otherId.setProperty("irFilePath", value, nullptr);
            restore(*processor, treeBytes(otherId));
            expectParametersSane(*processor, "id/path " + value.toString());
        }

    // A foreign root type and stray children are accepted as the framework handles them.
    auto foreign = tree.createCopy();
    foreign.addChild(juce::ValueTree("SOMETHING"), -1, nullptr);
    restore(*processor, treeBytes(foreign));
    expectParametersSane(*processor, "foreign child");
}

TEST(StateFuzz, NamesThatAreNotUtf8AreRefusedAndSavedStatesReadBack)
{
    auto processor = cheapProcessor();
    auto tree =
        juce::ValueTree::readFromData(validState(*processor).getData(), validState(*processor).getSize());
    tree.setProperty(juce::Identifier(juce::String::fromUTF8("Gr\xc3\xb6\xc3\x9f"
                                                             "e \xe2\x82\xac")),
                     1, nullptr);
    const auto good = treeBytes(tree);

    // Valid UTF-8 names are kept, and what is saved reads back to the same bytes.
    restore(*processor, good);
    const auto saved = validState(*processor);
    restore(*processor, saved);
    EXPECT_EQ(validState(*processor), saved);
    EXPECT_TRUE(processor->getParameterTree().state.hasProperty(juce::String::fromUTF8("Gr\xc3\xb6\xc3\x9f"
                                                                                       "e \xe2\x82\xac")));

    // The framework would write these names back without their terminator (each decodes to a zero at
    // first), or they are not UTF-8 at all: such a state is refused whole.
    struct Case
    {
        const char* what;
        std::string find; // the first occurrence is overwritten from its start
        std::vector<juce::uint8> replacement;
    };
    const Case cases[] = {
        {"stray continuation byte in the root type", "PARAMETERS", {0x80}},
        {"overlong zero in a child's type", {"PARAM", 6}, {0xc0, 0x80}},
        {"stray continuation byte in a property name", {"id", 3}, {0x80}},
        {"truncated sequence in a property name", {"value", 6}, {0xe2, 0x82}},
        {"surrogate in a property name", {"value", 6}, {0xed, 0xa0, 0x80}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto damaged = good;
        auto* bytes = static_cast<juce::uint8*>(damaged.getData());
        const auto* found = std::search(bytes, bytes + damaged.getSize(), c.find.begin(), c.find.end());
        ASSERT_NE(found, bytes + damaged.getSize());
        std::copy(c.replacement.begin(), c.replacement.end(), bytes + (found - bytes));

        restore(*processor, good);
        const auto before = validState(*processor);
        restore(*processor, damaged);
        EXPECT_EQ(validState(*processor), before);
        EXPECT_FALSE(kov::selvo::isWellFormedTreeData(damaged.getData(), damaged.getSize()));
    }
}

TEST(StateFuzz, APathThatIsNotUtf8IsTreatedAsMissingWithoutHanging)
{
    // The framework's file functions loop forever on this path: 0xf8 before a '/', then a "//".
    auto* processor = cheapProcessor().release();
    auto tree =
        juce::ValueTree::readFromData(validState(*processor).getData(), validState(*processor).getSize());
    tree.setProperty("irFilePath", "/tmp/aXb//c", nullptr);
    auto blob = treeBytes(tree);
    auto* bytes = static_cast<char*>(blob.getData());
    *std::find(bytes, bytes + blob.getSize(), 'X') = static_cast<char>(0xf8);

    // On a thread of its own, so that a hang fails the test instead of stalling the run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread(
        [processor, blob, done]
        {
            restore(*processor, blob);
            *done = true;
        })
        .detach();
    const auto start = juce::Time::getMillisecondCounter();
    while (!*done && juce::Time::getMillisecondCounter() - start < 10000)
        juce::Thread::sleep(5);
    ASSERT_TRUE(*done) << "restoring the state hangs"; // the processor is left to the stuck thread

    EXPECT_FALSE(processor->getImpulseResponseSource().isFromFile());
    EXPECT_EQ(processor->getImpulseResponseSource().getFilePath(), "");
    delete processor;
}

TEST(StateFuzz, DeepTreesAndHugeCountsAreRefused)
{
    auto processor = cheapProcessor();
    setParameter(*processor, "decay", 2.22f);
    const auto before = validState(*processor);

    std::vector<juce::MemoryBlock> hostile;
    hostile.push_back(deepTree(200000)); // would exhaust the stack of a recursive reader
    {
        juce::MemoryOutputStream out; // claims two billion children
        out.writeString("PARAMETERS");
        out.writeCompressedInt(0);
        out.writeCompressedInt(0x7fffffff);
        hostile.push_back(out.getMemoryBlock());
    }
    {
        juce::MemoryOutputStream out; // a binary property claiming two gigabytes
        out.writeString("PARAMETERS");
        out.writeCompressedInt(1);
        out.writeString("irFilePath");
        out.writeCompressedInt(0x7fffffff);
        out.writeByte(8);
        out.writeCompressedInt(0);
        hostile.push_back(out.getMemoryBlock());
    }
    {
        juce::MemoryOutputStream out; // an array claiming two billion elements
        out.writeString("PARAMETERS");
        out.writeCompressedInt(1);
        out.writeString("x");
        out.writeCompressedInt(10);
        out.writeByte(7);
        out.writeCompressedInt(0x7fffffff);
        hostile.push_back(out.getMemoryBlock());
    }

    for (const auto& blob : hostile)
    {
        restore(*processor, blob);
        expectParametersSane(*processor, "hostile blob");
        EXPECT_EQ(validState(*processor), before) << "a refused blob changes nothing";
    }

    // A modest nesting that a real host could never produce from this plug-in is still read.
    restore(*processor, deepTree(3));
    expectParametersSane(*processor, "shallow foreign tree");
}
