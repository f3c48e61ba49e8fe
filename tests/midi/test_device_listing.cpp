// Device lists: the order of the entries and the names they show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "midi/services/DeviceListing.h"

namespace {

using midisvc::DevicePort;
using midisvc::ListDevices;

std::vector<std::string> Names(const std::vector<DevicePort>& ports) {
    std::vector<std::string> out;
    for (const auto& e : ListDevices(ports)) {
        EXPECT_LE(e.name.size(), midisvc::kMaxDeviceName) << e.name;
        out.push_back(e.name);
    }
    return out;
}

std::string NameOf(const char* client, const char* port) { return Names({{client, port, false, "k"}}).at(0); }

const std::string kDots = "\xE2\x80\xA6";

TEST(DeviceNames, OneEntryKeepsClientAndTheEndOfThePort) {
    struct Case {
        const char* client;
        const char* port;
        std::string want;
    };
    const Case cases[] = {
        {"kdump", "input", "kdump:input"},
        {"", "Midi Through Port-0", "Midi Through Port-0"},
        // A port that repeats its client's name shows once, whole words only.
        {"Midi Through", "Midi Through Port-0", "Midi Through Port-0"},
        {"Hydrogen", "Hydrogen Midi-In", "Hydrogen Midi-In"},
        {"Synth", "Synthesizer in", "Synth:Synthesizer in"},
        // Too long: the beginning cut at a word, the end kept.
        {"a2j", "Midi Through [14] (capture): Midi Through Port-0", "a2j:Midi Through [14]" + kDots + "Port-0"},
        {"Output peer with a rather long client name 01", "in", "Output peer with a" + kDots + "name 01:in"},
        {"FluidSynth virtual port (12345)", "midi_00", "FluidSynth" + kDots + "(12345):midi_00"},
        {"Roland Digital Piano Controller Interface", "Roland Digital Piano MIDI 1",
         "Roland Digital Piano" + kDots + "MIDI 1"},
        // One word longer than the room: cut inside it, as nothing else can be.
        {"Averyveryverylongclientnamewithoutspaces", "in", "Averyveryverylongclientna" + kDots + ":in"},
        // Exactly 31 fits as it is.
        {"Client", "A port name, twenty-four", "Client:A port name, twenty-four"},
    };
    for (const Case& c : cases) EXPECT_EQ(NameOf(c.client, c.port), c.want) << c.client << " / " << c.port;
}

TEST(DeviceNames, EveryEntryOfAListReadsApart) {
    std::vector<DevicePort> ports;
    for (int i = 1; i <= 13; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        ports.push_back({"Output peer with a rather long client name " + n, "in", false, n});
    }
    // Two of the same device, and two whose names differ only where a cut
    // would take them.
    ports.push_back({"USB Midi", "USB Midi MIDI 1", true, "usb-a"});
    ports.push_back({"USB Midi", "USB Midi MIDI 1", true, "usb-b"});
    ports.push_back({"Sequencer of the first studio room", "out", false, "s1"});
    ports.push_back({"Sequencer of the second studio room", "out", false, "s2"});
    const auto list = ListDevices(ports);
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "USB Midi MIDI 1 #1");
    EXPECT_EQ(names[1], "USB Midi MIDI 1 #2");
    EXPECT_EQ(list[0].key, "usb-a") << "numbered in a stable order";
    EXPECT_EQ(names[2], "Output peer with a" + kDots + "name 01:in");
    EXPECT_EQ(names[14], "Output peer with a" + kDots + "name 13:in");
    for (const auto& n : names) EXPECT_LE(n.size(), midisvc::kMaxDeviceName) << n;
}

// Found by fuzzing the naming: a number that gives a name another entry
// has of its own, and a name that is no UTF-8, whose cut walked back over a
// run of continuation bytes and read outside the name.
TEST(DeviceNames, NumberedNamesAndNamesThatAreNoUtf8StayApartAndInBounds) {
    const std::vector<std::vector<DevicePort>> cases = {
        {{"", "Synth", false, "1"}, {"", "Synth", false, "2"}, {"", "Synth #2", false, "3"}},
        {{"A", "in", false, "1"}, {"A", "in", false, "2"}, {"A", "in #1", false, "3"}},
        {{"", "x" + std::string(40, '\x80'), false, "1"}},
        {{"Synth", std::string(40, '\x80'), false, "1"}, {"Synth", std::string(41, '\x80'), false, "2"}},
    };
    for (const auto& ports : cases) {
        std::vector<std::string> names = Names(ports);
        ASSERT_EQ(names.size(), ports.size());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << ::testing::PrintToString(names);
    }
}

TEST(DeviceOrder, HardwareFirstThenNaturalOrderWhateverTheServiceSaidWhenAllFit) {
    const std::vector<DevicePort> ports = {
        {"Synth B", "in", false, "b"},
        {"midi-monitor", "input", false, "m"},
        {"Output peer 10", "in", false, "o10"},
        {"Output peer 9", "in", false, "o9"},
        {"system", "playback_1", true, "hw"},
        {"alpha", "in", false, "a"},
    };
    const std::vector<std::string> want = {"system:playback_1", "alpha:in", "midi-monitor:input",
                                           "Output peer 9:in",  "Output peer 10:in", "Synth B:in"};
    EXPECT_EQ(Names(ports), want);
    std::vector<DevicePort> reversed(ports.rbegin(), ports.rend());
    EXPECT_EQ(Names(reversed), want) << "the order does not depend on the order of the answer";
}

TEST(DeviceOrder, TheTwelveShownAreHardwareThenTheLongestThere) {
    // As a service lists them: two that were there first, then a batch of
    // thirteen peers, and a hardware port last.
    std::vector<DevicePort> ports = {{"Synth B", "in", false, "b"}, {"midi-monitor", "input", false, "m"}};
    for (int i = 1; i <= 13; ++i) ports.push_back({"peer " + std::to_string(i), "in", false, "p"});
    ports.push_back({"system", "playback_1", true, "hw"});
    const auto names = Names(ports);
    const std::vector<std::string> shown(names.begin(), names.begin() + 12);
    EXPECT_EQ(shown, (std::vector<std::string>{"system:playback_1", "midi-monitor:input", "peer 1:in", "peer 2:in",
                                               "peer 3:in", "peer 4:in", "peer 5:in", "peer 6:in", "peer 7:in",
                                               "peer 8:in", "peer 9:in", "Synth B:in"}));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 12, names.end()),
              (std::vector<std::string>{"peer 10:in", "peer 11:in", "peer 12:in", "peer 13:in"}));
}

TEST(DeviceOrder, NaturalLessIsATotalOrderIgnoringCase) {
    using midisvc::NaturalLess;
    EXPECT_TRUE(NaturalLess("a", "B"));
    EXPECT_TRUE(NaturalLess("port 2", "Port 10"));
    EXPECT_TRUE(NaturalLess("x9", "x010"));
    EXPECT_FALSE(NaturalLess("b", "b"));
    // Alike but for case or leading zeros: still one before the other.
    EXPECT_NE(NaturalLess("abc", "ABC"), NaturalLess("ABC", "abc"));
    EXPECT_NE(NaturalLess("x01", "x1"), NaturalLess("x1", "x01"));
}

}  // namespace
