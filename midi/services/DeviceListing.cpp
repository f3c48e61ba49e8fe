#include "midi/services/DeviceListing.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>

namespace midisvc {

namespace {

// Three bytes in UTF-8, like the three full stops it stands for.
constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr std::size_t kEllipsisBytes = 3;
// A port name this short goes whole into the kept end, with the last word
// of its client ("…name 01:in").
constexpr std::size_t kShortPort = 12;

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int NaturalCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            while (je < b.size() && IsDigit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            if (const int c = a.compare(is, ie - is, b, js, je - js)) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const char x = Fold(a[i]), y = Fold(b[j]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return 0;
}

bool StartsWithWord(const std::string& text, const std::string& prefix) {
    if (prefix.empty() || prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Fold(text[i]) != Fold(prefix[i])) return false;
    return text.size() == prefix.size() || !std::isalnum(static_cast<unsigned char>(text[prefix.size()]));
}

// Back to the start of the UTF-8 character that holds byte `i`.
std::size_t CharStart(const std::string& s, std::size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// A name cut to fit: its full text, where its port begins, and the ways to
// cut it, best first.
class Cutter {
public:
    Cutter(std::string text, std::size_t portAt) : FText(std::move(text)), FPortAt(portAt) {}

    // The name in at most `budget` bytes; a higher `variant` keeps less of
    // the beginning and more of the end. False when there is no such variant.
    bool Cut(std::size_t budget, int variant, std::string& out) const {
        const std::string& t = FText;
        if (t.size() <= budget) {
            out = t;
            return variant == 0;
        }
        const std::size_t room = budget - kEllipsisBytes;
        const std::size_t tailMin = t.size() - MinTailStart(room);
        // Where the beginning may end: before a space, or after the client's
        // colon; never with the end it leaves too short.
        std::vector<std::size_t> heads;
        for (std::size_t j = room - tailMin; j >= 1; --j) {
            if (t[j] == ' ' && t[j - 1] != ' ') heads.push_back(j);
            else if (FPortAt > 0 && j == FPortAt) heads.push_back(j);
        }
        // One long word: cut inside it, as that is all there is.
        if (heads.empty()) heads.push_back(CharStart(t, room - tailMin));
        if (variant >= static_cast<int>(heads.size())) return false;
        const std::size_t head = heads[static_cast<std::size_t>(variant)];
        // The end takes what room is left, from the start of a word if one
        // fits, else from where the minimum ends.
        std::size_t from = t.size() - tailMin;
        for (std::size_t i = t.size() - (room - head); i < from; ++i) {
            if (IsWordStart(i)) {
                from = i;
                break;
            }
        }
        if (!IsWordStart(from)) from = CharStart(t, std::max(from, t.size() - (room - head)));
        std::string h = t.substr(0, head), e = t.substr(from);
        while (!h.empty() && h.back() == ' ') h.pop_back();
        while (!e.empty() && e.front() == ' ') e.erase(0, 1);
        out = h + kEllipsis + e;
        return true;
    }

private:
    bool IsWordStart(std::size_t i) const {
        if (i == 0 || i >= FText.size() || FText[i] == ' ') return false;
        const char before = FText[i - 1];
        return before == ' ' || before == ':' || before == '(' || before == '[';
    }

    // Where the kept end begins at the latest: a short port with the client's
    // last word, else the port's last word, and never more than half the room.
    std::size_t MinTailStart(std::size_t room) const {
        const std::string& t = FText;
        std::size_t start = t.size();
        const std::size_t portLen = t.size() - FPortAt;
        if (FPortAt > 0 && portLen <= kShortPort) {
            start = FPortAt - 1;  // the colon
            const std::size_t sp = t.rfind(' ', FPortAt - 1);
            if (sp != std::string::npos && sp + 1 < FPortAt - 1) start = sp + 1;
        } else {
            const std::size_t sp = t.rfind(' ');
            start = sp == std::string::npos || sp + 1 < FPortAt ? FPortAt : sp + 1;
        }
        const std::size_t most = room / 2;
        if (t.size() - start > most) start = t.size() - most;
        return CharStart(t, start);
    }

    std::string FText;
    std::size_t FPortAt;
};

Cutter MakeCutter(const DevicePort& p) {
    // A port that repeats its client's name says it all.
    if (p.client.empty() || StartsWithWord(p.port, p.client)) return Cutter(p.port, 0);
    return Cutter(p.client + ":" + p.port, p.client.size() + 1);
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    if (const int c = NaturalCompare(a, b)) return c < 0;
    return a < b;
}

std::vector<DeviceEntry> ListDevices(std::vector<DevicePort> ports) {
    // The ones shown: hardware first, then the longest there.
    std::stable_sort(ports.begin(), ports.end(), [](const DevicePort& a, const DevicePort& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.hardware && !b.hardware;
    });
    const auto shownEnd = ports.begin() + static_cast<std::ptrdiff_t>(std::min(ports.size(), kShownDevices));
    const auto natural = [](const DevicePort& a, const DevicePort& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.hardware != b.hardware) return a.hardware;
        if (const int c = NaturalCompare(a.client, b.client)) return c < 0;
        if (const int c = NaturalCompare(a.port, b.port)) return c < 0;
        if (a.client != b.client) return a.client < b.client;
        if (a.port != b.port) return a.port < b.port;
        return a.key < b.key;
    };
    std::sort(ports.begin(), shownEnd, natural);
    std::sort(shownEnd, ports.end(), natural);
    const std::size_t n = ports.size();
    std::vector<Cutter> cutters;
    std::vector<std::string> names(n);
    for (std::size_t i = 0; i < n; ++i) {
        cutters.push_back(MakeCutter(ports[i]));
        cutters[i].Cut(kMaxDeviceName, 0, names[i]);
    }
    // Names that read the same: keep more of their ends, all alike, while
    // that leaves them the same among themselves or like another entry.
    auto groups = [&] {
        std::map<std::string, std::vector<std::size_t>> g;
        for (std::size_t i = 0; i < n; ++i) g[names[i]].push_back(i);
        std::vector<std::vector<std::size_t>> out;
        for (auto& [name, members] : g)
            if (members.size() > 1) out.push_back(members);
        return out;
    };
    for (const auto& group : groups()) {
        for (int v = 1;; ++v) {
            std::vector<std::string> tried;
            bool all = true;
            for (std::size_t i : group) {
                std::string s;
                if (!cutters[i].Cut(kMaxDeviceName, v, s)) all = false;
                tried.push_back(s);
            }
            if (!all) break;
            std::vector<std::string> sorted = tried;
            std::sort(sorted.begin(), sorted.end());
            bool apart = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
            for (std::size_t i = 0; apart && i < n; ++i)
                if (std::find(group.begin(), group.end(), i) == group.end() &&
                    std::find(tried.begin(), tried.end(), names[i]) != tried.end())
                    apart = false;
            if (!apart) continue;
            for (std::size_t k = 0; k < group.size(); ++k) names[group[k]] = tried[k];
            break;
        }
    }
    // Still the same: numbered, in list order.
    for (const auto& group : groups()) {
        for (std::size_t k = 0; k < group.size(); ++k) {
            const std::string mark = " #" + std::to_string(k + 1);
            std::string s;
            cutters[group[k]].Cut(kMaxDeviceName - mark.size(), 0, s);
            names[group[k]] = s + mark;
        }
    }
    std::vector<DeviceEntry> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.emplace_back(names[i], std::move(ports[i].key), std::move(ports[i].loop));
        out.back().identity = std::move(ports[i].identity);
    }
    return out;
}

}  // namespace midisvc
