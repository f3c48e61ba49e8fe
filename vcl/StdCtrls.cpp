/*
 * Draws and runs a string list, two text displays, a drop-down combo box and a check box on top of
 * the base control classes. Input reaches a control through its key and mouse overrides, which
 * change a few fields and invalidate; the paint methods later draw purely from those fields. The
 * combo box and its open list share the work: the box holds entries, selection and keyboard focus,
 * while the list covers the whole form, holds scroll position and highlight, and reports a pick
 * back through UserSelect. Each points at the other, so whichever is destroyed first clears the
 * other's pointer. Static text wraps through WrapText, which measures with the font already set on
 * the canvas, so that font has to be assigned first.
 */
#include "vcl/StdCtrls.h"

#include <algorithm>
#include <cctype>

#include "vcl/Edges.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Fonts.h"
#include "vcl/Forms.h"

namespace vcl {

namespace {

// The border of a plain window (WS_BORDER) and of the drop-down list.
constexpr TColor kWindowFrame = SystemColor(6);

TRect Shrunk(const TRect& r, int by) { return {r.Left + by, r.Top + by, r.Right - by, r.Bottom - by}; }

// Left edge of a text of width tw aligned within [left, right).
int AlignedX(TAlignment a, int left, int right, int tw) {
    // A text wider than the room starts left of it when centred or right-justified: centred in
    // 0..100, a width of 30 gives 35 and a width of 120 gives -10. Callers rely on clipping for
    // the overhang.
    switch (a) {
    case taRightJustify: return right - tw;
    case taCenter: return left + (right - left - tw) / 2;
    default: return left;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TStrings

int TStrings::Add(const std::string& s) {
    // The item is stored before the notification, so a handler already sees the new count.
    FItems.push_back(s);
    if (OnChange) OnChange();
    return Count() - 1;
}

void TStrings::Clear() {
    // Clearing an empty list is no change and notifies nobody, unlike Assign, which notifies even
    // when the contents are equal.
    if (FItems.empty()) return;
    FItems.clear();
    if (OnChange) OnChange();
}

void TStrings::Assign(std::vector<std::string> items) {
    FItems = std::move(items);
    if (OnChange) OnChange();
}

int TStrings::IndexOf(const std::string& s) const {
    // Compares byte for byte, case included, and finds the first of several equal entries.
    const auto it = std::find(FItems.begin(), FItems.end(), s);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// ---------------------------------------------------------------------------
// Text helpers

std::size_t NextCharBoundary(const std::string& s, std::size_t pos) {
    if (pos >= s.size()) return s.size();
    // Leaves the lead byte first, then skips UTF-8 continuation bytes (10xxxxxx). In the bytes C3
    // A9 61, position 0 leads to 2.
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

std::size_t PrevCharBoundary(const std::string& s, std::size_t pos) {
    // Mirror of NextCharBoundary: a position past the end counts as the end, and in C3 A9 61
    // position 2 leads back over A9 to 0.
    if (pos > s.size()) pos = s.size();
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

namespace {

// The longest head of `word` (whole characters, at least one) that fits.
// Characters are measured one by one, so a very long word costs one pass;
// the final check covers kerning, which per-character sums leave out.
std::size_t FitHead(TCanvas* c, const std::string& word, int width) {
    std::size_t fit = 0;
    int w = 0;
    for (std::size_t pos = 0; pos < word.size();) {
        const std::size_t next = NextCharBoundary(word, pos);
        w += c->TextWidth(word.substr(pos, next - pos));
        // Stops with fit still at the end of the last character that fitted.
        if (w > width) break;
        fit = pos = next;
    }
    // Even a first character wider than the line is returned, because WrapParagraph cuts off this
    // head in a loop and an empty head would never shorten the word.
    const std::size_t first = NextCharBoundary(word, 0);
    while (fit > first && c->TextWidth(word.substr(0, fit)) > width) fit = PrevCharBoundary(word, fit);
    return std::max(fit, first);
}

// Fills lines greedily and appends them to `lines`, stopping at maxLines. With room for five equal
// characters, "ab cdefghij k" becomes "ab", "cdefg" and "hij k": the long word is cut and its tail
// starts the next line.
void WrapParagraph(TCanvas* c, const std::string& para, int width, std::size_t maxLines,
                   std::vector<std::string>& lines) {
    std::string line;
    std::size_t pos = 0;
    bool any = false;
    while (pos < para.size()) {
        // Spaces only separate words; since words are rejoined with a single space, runs of them
        // collapse and leading ones vanish.
        if (para[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = para.find(' ', pos);
        if (end == std::string::npos) end = para.size();
        std::string word = para.substr(pos, end - pos);
        pos = end;
        any = true;

        const std::string candidate = line.empty() ? word : line + " " + word;
        if (c->TextWidth(candidate) <= width) {
            line = candidate;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        // A moved-from string has no defined contents, so it is emptied explicitly before reuse.
        line.clear();
        if (lines.size() >= maxLines) return;
        // Reached with a word that did not fit beside the current line, or not even alone. If it
        // fits alone, the first cut is its full length and nothing is split.
        for (std::size_t cut; (cut = FitHead(c, word, width)) < word.size() && lines.size() < maxLines;) {
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        // The remainder stays open as the current line so that following words can join it.
        line = std::move(word);
        if (lines.size() >= maxLines) return;
    }
    // A paragraph without words still yields one empty line, which keeps blank lines in the text
    // visible.
    if ((!line.empty() || !any) && lines.size() < maxLines) lines.push_back(std::move(line));
}

}  // namespace

// Wraps each newline-separated paragraph on its own. An empty text gives one empty line, "a\n"
// gives "a" and an empty line, and a maxLines of 0 gives none. The limit also bounds the work, as
// text beyond it is not measured.
std::vector<std::string> WrapText(TCanvas* c, const std::string& text, int width, std::size_t maxLines) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < maxLines) {
        const std::size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // Drops the carriage return of a CR LF line end, which would otherwise be measured and
        // drawn.
        if (!para.empty() && para.back() == '\r') para.pop_back();
        WrapParagraph(c, para, width, maxLines, lines);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) { ControlStyle |= csOpaque; }

void TLabel::SetAlignment(TAlignment v) {
    if (ChangeProperty(FAlignment, v)) Invalidate();
}

// Switching it on resizes at once; switching it off leaves the present size.
void TLabel::SetAutoSize(bool v) {
    if (ChangeProperty(FAutoSize, v)) AdjustBounds();
}

void TLabel::SetTransparent(bool v) {
    // csOpaque has to follow FTransparent, because Paint fills the background only in the opaque
    // case.
    if (!ChangeProperty(FTransparent, v)) return;
    if (v)
        ControlStyle &= ~csOpaque;
    else
        ControlStyle |= csOpaque;
    Invalidate();
}

void TLabel::AdjustBounds() {
    if (!FAutoSize) return;
    TCanvas* c = Canvas();
    // TextWidth and TextHeight measure with the canvas font, so it is set first.
    c->Font = Font();
    const int w = c->TextWidth(Caption()), h = c->TextHeight(Caption());
    // A right-justified label keeps its right edge: at Left 10 with width 50, a new width of 30
    // moves Left to 30 and the edge stays at 60. Other alignments keep the left edge.
    const int left = FAlignment == taRightJustify ? Left() + Width() - w : Left();
    SetBounds(left, Top(), w, h);
}

void TLabel::Dispatch(TMessage& msg) {
    // The base handles the message first, so that AdjustBounds measures the text and font as they
    // are afterwards.
    TGraphicControl::Dispatch(msg);
    if (!ChangesTextExtent(msg)) return;
    // A new text or font was invalidated by the base already, and a new
    // size invalidates both rectangles by itself.
    AdjustBounds();
}

void TLabel::Paint() {
    TCanvas* c = Canvas();
    c->Font = Font();
    // Changes the canvas font only; the label's own font keeps its colour for when it is enabled
    // again.
    if (!Enabled()) c->Font.Color = clGrayText;
    const int x = AlignedX(FAlignment, 0, Width(), c->TextWidth(Caption()));
    if (FTransparent) {
        c->TextOutTransparent(x, 0, Caption());
    } else {
        c->Brush.Color = Color();
        c->TextRect(ClientRect(), x, 0, Caption());
    }
}

// ---------------------------------------------------------------------------
// TStaticText

TStaticText::TStaticText(TComponent* AOwner) : TWinControl(AOwner) { ControlStyle |= csOpaque; }

void TStaticText::SetAlignment(TAlignment v) {
    if (ChangeProperty(FAlignment, v)) Invalidate();
}

void TStaticText::SetAutoSize(bool v) {
    if (ChangeProperty(FAutoSize, v)) AdjustBounds();
}

void TStaticText::SetBorderStyle(TStaticBorderStyle v) {
    if (!ChangeProperty(FBorderStyle, v)) return;
    // Both this and the repaint are needed: the bounds change only with auto-size on, and going
    // from sunken to single alters the frame but not the size.
    AdjustBounds();
    Invalidate();
}

TRect TStaticText::TextArea() const { return Shrunk(ClientRect(), FBorderStyle == sbsNone ? 0 : 1); }

void TStaticText::AdjustBounds() {
    if (!FAutoSize) return;
    TCanvas* c = WindowCanvas();
    c->Font = Font();
    // One border pixel on each side, matching the inset in TextArea.
    const int b = FBorderStyle == sbsNone ? 0 : 2;
    SetBounds(Left(), Top(), c->TextWidth(Caption()) + b, c->TextHeight(Caption()) + b);
}

void TStaticText::Dispatch(TMessage& msg) {
    TWinControl::Dispatch(msg);
    if (!ChangesTextExtent(msg)) return;
    AdjustBounds();
    // With a fixed size, or a new text of the same extent, AdjustBounds leaves the bounds alone,
    // yet the contents still have to be redrawn.
    Invalidate();
}

void TStaticText::PaintWindow() {
    TCanvas* c = WindowCanvas();
    TRect r = ClientRect();
    if (FBorderStyle == sbsSunken) {
        DrawClassicEdge(c, r, ceSunkenThin);
    } else if (FBorderStyle == sbsSingle) {
        c->Brush.Color = kWindowFrame;
        c->FrameRect(r);
        r = Shrunk(r, 1);
    }
    c->Brush.Color = Color();
    c->FillRect(r);
    if (Caption().empty() || r.IsEmpty()) return;

    c->Font = Font();
    if (!Enabled()) c->Font.Color = clGrayText;
    // At least 1, since the next step divides by it.
    const int lineHeight = std::max(1, c->TextHeight("Wg"));
    int y = r.Top;
    // Rounds up so that a partly visible last line is drawn too: a height of 30 with lines of 13
    // gives 3, the third showing its top 4 pixels.
    const auto shown = static_cast<std::size_t>((r.Height() + lineHeight - 1) / lineHeight);
    for (const std::string& line : WrapText(c, Caption(), r.Width(), shown)) {
        // Each line is clipped to the box, so nothing reaches the border.
        const TRect lr{r.Left, y, r.Right, std::min(y + lineHeight, r.Bottom)};
        c->TextRect(lr, AlignedX(FAlignment, r.Left, r.Right, c->TextWidth(line)), y, line);
        y += lineHeight;
    }
}

// ---------------------------------------------------------------------------
// TComboDropList: the open list of a combo box

// Lies over the whole form while open, so that it gets every press: one in
// the list picks, one anywhere else closes. A press that closes it is
// swallowed whole: the list stays in place, undrawn, until that press's
// release has arrived too, so nothing below sees half a click. It paints
// only the list itself.
class TComboDropList : public TWinControl {
public:
    // Has no owner; the combo box creates it on first opening and deletes it in its own
    // destructor.
    explicit TComboDropList(TComboBox* combo) : TWinControl(nullptr), FCombo(combo) {
        ControlStyle = csOpaque | csCaptureMouse | csNoStdEvents;
        SetVisible(false);
    }
    ~TComboDropList() override {
        // The list can also go before the combo box, which must then not keep a dangling pointer;
        // it will create a new list at the next opening.
        if (FCombo) FCombo->FList = nullptr;
    }

    // Keyboard focus stays with the combo box, whose KeyDown drives the highlight and whose DoExit
    // closes the list.
    bool CanFocus() const override { return false; }
    // Not the same as visible: after a press outside, the control stays shown while no longer
    // open, until the release arrives.
    bool IsOpen() const { return FOpen; }

    void Open(TForm* form);
    void Close();
    // The entries changed under the open list: it takes their number, keeps
    // what the mouse is doing, and highlights `hot`.
    void ItemsReplaced(int hot);
    int Hot() const { return FHot; }
    void SetHot(int i);
    // The item under a form point, or -1.
    int ItemAt(int x, int y) const;

    // Reports just the list as covered although the control spans the form, so the rest of the
    // form still counts as exposed.
    TRect CoveredFormRect() const override { return FOpen ? FListRect : TRect{}; }
    void PaintTo(const TRect& formClip) override {
        const TRect clip = formClip.Intersect(FListRect);
        if (FOpen && !clip.IsEmpty()) TWinControl::PaintTo(clip);
    }
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

    // Not owned. Null once the combo box is being destroyed, hence the checks before its use.
    TComboBox* FCombo;

protected:
    void PaintWindow() override;

private:
    // The part of the scroll bar that the mouse is holding.
    enum TPart { ptNone, ptUp, ptDown, ptThumb };
    int Count() const { return FCombo ? FCombo->Items.Count() : 0; }
    int ItemHeight() const { return FCombo ? FCombo->ItemHeight() : 13; }
    TRect Inner() const { return Shrunk(FListRect, 1); }
    bool Scrolls() const { return FRows < Count(); }
    TRect ScrollBar() const;
    TRect ItemArea() const;
    TRect UpButton() const;
    TRect DownButton() const;
    TRect Thumb() const;
    void ScrollTo(int top);
    void EnsureVisible(int i);
    void InvalidateList();

    // Also valid as this control's own coordinates, because Open places the control at the form's
    // origin.
    TRect FListRect;  // form coordinates, frame included
    // Rows on show, which may be fewer than the entries.
    int FRows = 0;
    // Index of the entry in the first row, kept within 0 and Count() - FRows by ScrollTo.
    int FTop = 0;
    // Highlighted entry, -1 for none. It becomes the selection only through UserSelect.
    int FHot = -1;
    bool FOpen = false;
    bool FSwallowRelease = false;  // a press closed the list; its release is ours
    bool FTracking = false;  // a press in the items is held
    TPart FPressed = ptNone;
    // Distance from the thumb's top to the point where it was grabbed, so that it does not jump
    // under the mouse.
    int FDragOffset = 0;
};

// Places the list and resets its state. The callers see to it that there is at least one entry.
void TComboDropList::Open(TForm* form) {
    const int count = Count(), ih = ItemHeight();
    const int formW = form->Surface().Width(), formH = form->Surface().Height();
    const TPoint at = FCombo->FormOffset();
    const int boxW = FCombo->Width(), boxH = FCombo->Height();

    int rows = std::min(count, std::max(1, FCombo->DropDownCount));
    const int below = formH - (at.Y + boxH), above = at.Y;
    auto height = [ih](int n) { return n * ih + 2; };
    bool down = true;
    // Below is preferred, then above, then the roomier side with fewer rows. For 8 rows of 13 (106
    // high) and a box 21 high at Y 150 in a form of 200, only 29 remain below, so the list opens
    // above at 44. At Y 40 in a form of 100 neither 39 below nor 40 above is enough: it goes above
    // with (40 - 2) / 13 = 2 rows.
    if (height(rows) > below) {
        if (height(rows) <= above) {
            down = false;
        } else {
            down = below >= above;
            rows = std::max(1, ((down ? below : above) - 2) / ih);
        }
    }
    const int h = height(rows);
    // Slides left to keep the right edge inside the form; the left edge wins when the box is wider
    // than the form, and the width is then cut to the form's.
    int left = std::min(at.X, formW - boxW);
    left = std::max(left, 0);
    FListRect = Bounds(left, down ? at.Y + boxH : at.Y - h, std::min(boxW, formW), h);
    FRows = rows;
    FOpen = true;
    FSwallowRelease = false;
    FTracking = false;
    FPressed = ptNone;
    FHot = FCombo->ItemIndex();
    // Scrolling from the top brings the selection just into view: entry 10 with 8 rows gives FTop
    // 3. FRows and FListRect must be set by now, as EnsureVisible uses both.
    FTop = 0;
    EnsureVisible(FHot);

    // Inserted last so it lies above every other control of the form.
    if (Parent() != form || form->Controls(form->ControlCount() - 1) != this) {
        SetParent(nullptr);
        SetParent(form);
    }
    SetBounds(0, 0, formW, formH);
    Show();
    InvalidateList();
}

void TComboDropList::ItemsReplaced(int hot) {
    TForm* form = GetParentForm();
    if (!FOpen || !form) return;
    // Open resets the mouse state and the scroll position, so they are saved around it; a held
    // press or thumb drag thus survives a change of entries.
    const bool tracking = FTracking, swallow = FSwallowRelease;
    const TPart pressed = FPressed;
    const int top = FTop;
    // Marks the old rectangle, since Open may move or resize the list.
    InvalidateList();
    Open(form);
    FTracking = tracking;
    FSwallowRelease = swallow;
    FPressed = pressed;
    // The old position may lie past the end of a shorter list.
    FTop = std::clamp(top, 0, std::max(0, Count() - FRows));
    // With no highlight left, a release over the items picks nothing.
    FHot = hot >= 0 && hot < Count() ? hot : -1;
    EnsureVisible(FHot);
    InvalidateList();
}

void TComboDropList::Close() {
    if (!FOpen) return;
    FOpen = false;
    InvalidateList();
    // After a press outside, hiding waits for MouseUp; hidden now, the control would let that
    // release through to what lies below.
    if (!FSwallowRelease) Hide();
    FTracking = false;
    FPressed = ptNone;
}

void TComboDropList::InvalidateList() {
    // Without a parent form, as during the first opening, there is nothing to repaint yet.
    if (TForm* f = GetParentForm()) f->InvalidateRect(FListRect);
}

TRect TComboDropList::ScrollBar() const {
    // Empty when every entry has a row, which makes the buttons and the thumb empty as well.
    if (!Scrolls()) return {};
    const TRect in = Inner();
    return {std::max(in.Left, in.Right - 16), in.Top, in.Right, in.Bottom};
}

TRect TComboDropList::ItemArea() const {
    TRect in = Inner();
    if (Scrolls()) in.Right = ScrollBar().Left;
    return in;
}

TRect TComboDropList::UpButton() const {
    const TRect sb = ScrollBar();
    // In a short list the two buttons share the height: a bar of 26 gives 13 each and leaves no
    // track.
    return {sb.Left, sb.Top, sb.Right, sb.Top + std::min(16, sb.Height() / 2)};
}

TRect TComboDropList::DownButton() const {
    const TRect sb = ScrollBar();
    return {sb.Left, sb.Bottom - std::min(16, sb.Height() / 2), sb.Right, sb.Bottom};
}

TRect TComboDropList::Thumb() const {
    const int top = UpButton().Bottom, bottom = DownButton().Top;
    const int track = bottom - top, count = Count();
    // No track or nothing to scroll means no thumb; this also keeps both divisions below from
    // dividing by zero.
    if (track <= 0 || count <= FRows) return {};
    // The length shows the visible share, at least 8 pixels while the track has them. A track of
    // 72 with 8 of 20 entries gives 28, and FTop 6 of 12 places the thumb 44 * 6 / 12 = 22 below
    // the upper button.
    const int len = std::min(track, std::max(8, track * FRows / count));
    const int pos = top + (track - len) * FTop / (count - FRows);
    return {ScrollBar().Left, pos, ScrollBar().Right, pos + len};
}

void TComboDropList::ScrollTo(int top) {
    // With 20 entries and 8 rows the range is 0 to 12, so callers may pass any position.
    top = std::clamp(top, 0, std::max(0, Count() - FRows));
    if (top == FTop) return;
    FTop = top;
    InvalidateList();
}

void TComboDropList::EnsureVisible(int i) {
    if (i < 0) return;
    // Scrolls no further than needed: the entry ends up in the first row when it was above, in the
    // last when it was below.
    if (i < FTop) ScrollTo(i);
    else if (i >= FTop + FRows) ScrollTo(i - FRows + 1);
}

void TComboDropList::SetHot(int i) {
    if (Count() == 0) return;
    // Out-of-range indexes are clamped here, so the key handling can pass hot - 1 or hot + page
    // unchecked.
    i = std::clamp(i, 0, Count() - 1);
    // Comes before the equality test, because the highlighted entry may have been scrolled out of
    // view.
    EnsureVisible(i);
    if (i == FHot) return;
    FHot = i;
    InvalidateList();
}

int TComboDropList::ItemAt(int x, int y) const {
    const TRect area = ItemArea();
    if (!IsOpen() || !area.Contains(x, y)) return -1;
    // With the area's top at 22, rows of 13 and FTop 3, a point at Y 50 is in row 28 / 13 = 2,
    // which is entry 5.
    const int i = FTop + (y - area.Top) / ItemHeight();
    return i < Count() ? i : -1;
}

void TComboDropList::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    (void)shift;
    if (!IsOpen() || !FCombo) return;
    if (!FListRect.Contains(x, y)) {
        // Set before closing, because Close reads it to decide whether to hide at once.
        FSwallowRelease = true;
        FCombo->SetDroppedDown(false);
        return;
    }
    if (button != mbLeft) return;
    if (const int i = ItemAt(x, y); i >= 0) {
        SetHot(i);
        // Only a press that began on an entry lets the release pick one.
        FTracking = true;
    } else if (UpButton().Contains(x, y)) {
        FPressed = ptUp;
        ScrollTo(FTop - 1);
    } else if (DownButton().Contains(x, y)) {
        FPressed = ptDown;
        ScrollTo(FTop + 1);
    } else if (const TRect th = Thumb(); th.Contains(x, y)) {
        FPressed = ptThumb;
        FDragOffset = y - th.Top;
    } else if (ScrollBar().Contains(x, y)) {
        // Pages by one row less than shown, so that a row of the old page stays in view.
        ScrollTo(y < Thumb().Top ? FTop - (FRows - 1) : FTop + (FRows - 1));
    }
    InvalidateList();
}

void TComboDropList::MouseMove(TShiftState shift, int x, int y) {
    (void)shift;
    if (!IsOpen()) return;
    if (FPressed == ptThumb) {
        const int top = UpButton().Bottom, track = DownButton().Top - top;
        const int len = Thumb().Height(), range = Count() - FRows;
        // Inverts the position formula in Thumb, rounding to the nearest entry: with a track of
        // 72, a thumb of 28 and a range of 12, an offset of 22 gives (22 * 12 + 22) / 44 = 6. A
        // thumb that fills the track cannot move, and the test avoids dividing by zero.
        if (track > len) ScrollTo(((y - FDragOffset - top) * range + (track - len) / 2) / (track - len));
        return;
    }
    // The highlight follows the mouse with or without a button held, and stays put where there is
    // no entry.
    if (const int i = ItemAt(x, y); i >= 0) SetHot(i);
}

void TComboDropList::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    (void)button;
    (void)shift;
    // Cleared on every release, even one that is swallowed or ends a scroll, so that no stale
    // press can pick an entry later.
    const bool tracking = FTracking;
    FTracking = false;
    if (FSwallowRelease) {
        FSwallowRelease = false;
        if (!FOpen) Hide();
        return;
    }
    if (FPressed != ptNone) {
        FPressed = ptNone;
        InvalidateList();
    }
    if (!IsOpen() || !FCombo || !tracking) return;
    // The highlighted entry: the one under the mouse, unless the entries
    // moved under a mouse that stood still, when it is still the entry
    // that was pressed (or none, if that one has gone).
    if (ItemAt(x, y) >= 0 && FHot >= 0) FCombo->UserSelect(FHot, true);
}

void TComboDropList::PaintWindow() {
    if (!FCombo) return;
    TCanvas* c = WindowCanvas();
    c->Brush.Color = kWindowFrame;
    c->FrameRect(FListRect);

    const TRect area = ItemArea();
    const int ih = ItemHeight();
    c->Font = FCombo->Font();
    // Kept aside because the loop overwrites the canvas font's colour for each row.
    const TColor textColor = c->Font.Color;
    const int th = c->TextHeight("Wg");
    c->Brush.Color = FCombo->Color();
    c->FillRect(area);
    for (int row = 0; row < FRows; ++row) {
        const int i = FTop + row;
        if (i >= Count()) break;
        const TRect r{area.Left, area.Top + row * ih, area.Right, std::min(area.Top + (row + 1) * ih, area.Bottom)};
        const bool hot = i == FHot;
        c->Brush.Color = hot ? clHighlight : FCombo->Color();
        c->Font.Color = hot ? clHighlightText : textColor;
        c->TextRect(r, r.Left + 2, r.Top + (ih - th) / 2, FCombo->Items[i]);
    }

    if (!Scrolls()) return;
    // The track: the classic half-tone of highlight and face.
    const int trackTop = UpButton().Bottom, trackBottom = DownButton().Top;
    const TRect sb = ScrollBar();
    for (int y = trackTop; y < trackBottom; ++y)
        for (int x = sb.Left; x < sb.Right; ++x) c->SetPixel(x, y, ((x + y) & 1) ? clBtnHighlight : clBtnFace);
    DrawClassicArrow(c, DrawClassicButton(c, UpButton(), FPressed == ptUp), adUp, clBtnText);
    DrawClassicArrow(c, DrawClassicButton(c, DownButton(), FPressed == ptDown), adDown, clBtnText);
    DrawClassicButton(c, Thumb(), false);
}

// ---------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
    ControlStyle = (ControlStyle | csOpaque) & ~csDoubleClicks;
    TabStop = true;
    SetColor(clWindow);
    // Any direct edit of Items comes through here; ReplaceItems suppresses it with FReplacing.
    Items.OnChange = [this] { ItemsChanged(); };
}

TComboBox::~TComboBox() {
    if (FList) {
        // Cut first, so that the list's destructor does not reach back into a combo box that is
        // being destroyed.
        FList->FCombo = nullptr;
        delete FList;
    }
}

void TComboBox::ItemsChanged() {
    // ReplaceItems updates selection and list itself and wants the list to stay open.
    if (FReplacing) return;
    SetDroppedDown(false);
    if (FItemIndex >= Items.Count()) SetItemIndex(-1);
    Invalidate();
}

void TComboBox::SetItemIndex(int i) {
    // Any index without an entry means no selection, which also empties the text. Setting the
    // index here does not fire OnChange; UserSelect does that.
    if (i < 0 || i >= Items.Count()) i = -1;
    if (i == FItemIndex) return;
    FItemIndex = i;
    SetText(i >= 0 ? Items[i] : std::string());
    Invalidate();
}

void TComboBox::ReplaceItems(std::vector<std::string> items, int itemIndex, const std::vector<int>& moved) {
    const bool open = DroppedDown();
    const int hot = open ? FList->Hot() : -1;
    // `moved` maps old indexes to new ones, -1 for an entry that is gone. With {1, -1, 0}, a
    // highlight on old entry 0 moves to 1 and one on old entry 1 disappears.
    const int newHot = hot >= 0 && hot < static_cast<int>(moved.size()) ? moved[static_cast<std::size_t>(hot)] : -1;
    FReplacing = true;
    Items.Assign(std::move(items));
    FReplacing = false;
    // The text too: the same index may now be another entry.
    FItemIndex = itemIndex >= 0 && itemIndex < Items.Count() ? itemIndex : -1;
    SetText(FItemIndex >= 0 ? Items[FItemIndex] : std::string());
    if (open) {
        if (Items.Count() == 0) SetDroppedDown(false);
        else FList->ItemsReplaced(newHot);
    }
    Invalidate();
}

void TComboBox::SetItemHeight(int h) {
    // At least 1, because the list divides by the item height to find rows and entries.
    if (ChangeProperty(FItemHeight, std::max(h, 1))) Invalidate();
}

bool TComboBox::DroppedDown() const { return FList && FList->IsOpen(); }

void TComboBox::SetDroppedDown(bool v) {
    if (v == DroppedDown()) return;
    if (!v) {
        FList->Close();
        // The closing also ends a drag from the box, so the later release selects nothing.
        FButtonDown = false;
        Invalidate();
        return;
    }
    TForm* form = GetParentForm();
    // The request can be refused without notice, so a caller that depends on the result asks
    // DroppedDown() afterwards.
    if (Items.Count() == 0 || !form || !Showing()) return;
    if (!FList) FList = new TComboDropList(this);
    FList->Open(form);
    Invalidate();
}

// Selects on the user's behalf and fires OnChange. `picked` marks a choice made in the list, which
// notifies even when it is the current entry; a key that cannot move further, such as Up on entry
// 0, does not.
void TComboBox::UserSelect(int i, bool picked) {
    // Closed first, so that an OnChange handler finds the list shut.
    SetDroppedDown(false);
    if (i < 0 || i >= Items.Count() || (i == FItemIndex && !picked)) return;
    SetItemIndex(i);
    if (OnChange) OnChange(this);
}

int TComboBox::FindByLetter(char32_t ch, int from) const {
    // Folds ASCII letters only; other characters have to match exactly.
    auto fold = [](char32_t c) { return c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c; };
    const int count = Items.Count();
    for (int k = 1; k <= count; ++k) {
        // Starts after `from`, wraps round and tries `from` itself last: with 4 entries and from 2
        // the order is 3, 0, 1, 2; from -1 begins at 0. Repeating a letter therefore cycles
        // through its entries.
        const int i = ((from < 0 ? -1 : from) + k) % count;
        const std::u32string text = DecodeUtf8(Items[i]);
        if (!text.empty() && fold(text[0]) == fold(ch)) return i;
    }
    return -1;
}

void TComboBox::KeyDown(Word& key, TShiftState shift) {
    TWinControl::KeyDown(key, shift);
    // A key of 0 means it has been consumed; every handled branch below sets it so.
    if (key == 0) return;
    const bool alt = (shift & ssAlt) != 0;
    const bool toggle = key == VK_F4 || (alt && (key == VK_UP || key == VK_DOWN));
    const int count = Items.Count();
    const int page = std::max(1, DropDownCount - 1);

    // While the list is open, keys move just the highlight. Enter or a toggle key makes it the
    // selection, and Escape closes without changing anything.
    if (DroppedDown()) {
        const int hot = FList->Hot();
        if (toggle || key == VK_RETURN) {
            if (hot >= 0)
                UserSelect(hot, true);
            else
                SetDroppedDown(false);
            key = 0;
            return;
        }
        switch (key) {
        case VK_ESCAPE: SetDroppedDown(false); break;
        case VK_UP:
        case VK_LEFT: FList->SetHot(hot < 0 ? 0 : hot - 1); break;
        case VK_DOWN:
        case VK_RIGHT: FList->SetHot(hot + 1); break;
        case VK_HOME: FList->SetHot(0); break;
        case VK_END: FList->SetHot(count - 1); break;
        case VK_PRIOR: FList->SetHot(hot - page); break;
        case VK_NEXT: FList->SetHot(hot + page); break;
        // Keys without a meaning here keep their value and stay available to others.
        default: return;
        }
        key = 0;
        return;
    }
    // The key counts as used even when there is nothing to open.
    if (toggle) {
        SetDroppedDown(true);
        key = 0;
        return;
    }
    if (count == 0) return;
    const int cur = FItemIndex;
    // With the list closed, each move selects at once and fires OnChange if the entry differs.
    // Enter and Escape are not taken here.
    switch (key) {
    case VK_UP:
    case VK_LEFT: UserSelect(cur < 0 ? 0 : std::max(0, cur - 1)); break;
    case VK_DOWN:
    case VK_RIGHT: UserSelect(cur < 0 ? 0 : std::min(count - 1, cur + 1)); break;
    case VK_HOME: UserSelect(0); break;
    case VK_END: UserSelect(count - 1); break;
    case VK_PRIOR: UserSelect(std::max(0, cur - page)); break;
    // Without a selection it counts from entry 0: a page of 7 leads to entry 7, or to the last in
    // a shorter list.
    case VK_NEXT: UserSelect(std::min(count - 1, std::max(cur, 0) + page)); break;
    default: return;
    }
    key = 0;
}

void TComboBox::KeyPress(char32_t& ch) {
    TWinControl::KeyPress(ch);
    // Control characters such as Enter, Escape and Backspace arrive here too and are no search
    // letters.
    if (ch < 32 || ch == 127) return;
    const bool dropped = DroppedDown();
    const int i = FindByLetter(ch, dropped ? FList->Hot() : FItemIndex);
    if (i < 0) return;
    if (dropped)
        FList->SetHot(i);
    else
        UserSelect(i);
}

void TComboBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    TWinControl::MouseDown(button, shift, x, y);
    if (button != mbLeft) return;
    if (CanFocus() && !Focused()) SetFocus();
    if (DroppedDown()) {
        SetDroppedDown(false);
        return;
    }
    SetDroppedDown(true);
    // Not simply true, because the list may have declined to open.
    FButtonDown = DroppedDown();
    Invalidate();
}

void TComboBox::MouseMove(TShiftState shift, int x, int y) {
    TWinControl::MouseMove(shift, x, y);
    // Pressing on the box and dragging into the list tracks the entries.
    if (!FButtonDown || !DroppedDown()) return;
    // The mouse point is relative to the box, the list works in form coordinates: for a box at
    // (40, 100), (5, 30) becomes (45, 130).
    const TPoint at = FormOffset();
    if (const int i = FList->ItemAt(at.X + x, at.Y + y); i >= 0) FList->SetHot(i);
}

void TComboBox::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    const bool held = FButtonDown;
    if (button == mbLeft && held) {
        FButtonDown = false;
        Invalidate();
        const TPoint at = FormOffset();
        // A release over the box itself finds no entry, so a plain click leaves the list open for
        // a second one.
        if (DroppedDown())
            if (const int i = FList->ItemAt(at.X + x, at.Y + y); i >= 0) UserSelect(i, true);
    }
    TWinControl::MouseUp(button, shift, x, y);
}

void TComboBox::DoEnter() {
    TWinControl::DoEnter();
    Invalidate();
}

void TComboBox::DoExit() {
    // The open list depends on this control's keyboard focus, so it goes first.
    SetDroppedDown(false);
    TWinControl::DoExit();
    Invalidate();
}

TRect TComboBox::ButtonRect() const {
    const TRect in = Shrunk(ClientRect(), 2);
    return {std::max(in.Left, in.Right - 16), in.Top, in.Right, in.Bottom};
}

void TComboBox::PaintWindow() {
    TCanvas* c = WindowCanvas();
    TRect r = ClientRect();
    DrawClassicEdge(c, r, ceSunkenField);
    c->Brush.Color = Enabled() ? Color() : clBtnFace;
    c->FillRect(r);

    const TRect button = ButtonRect();
    const TRect face = DrawClassicButton(c, button, FButtonDown && DroppedDown());
    DrawClassicArrow(c, face, adDown, Enabled() ? clBtnText : clGrayText);

    const TRect field{r.Left + 1, r.Top + 1, button.Left - 1, r.Bottom - 1};
    // A box too narrow for anything but its button shows no text.
    if (field.IsEmpty()) return;
    const bool focused = Focused() && Enabled();
    c->Font = Font();
    if (!Enabled()) c->Font.Color = clGrayText;
    if (focused) c->Font.Color = clHighlightText;
    c->Brush.Color = focused ? clHighlight : Enabled() ? Color() : clBtnFace;
    const std::string text = FItemIndex >= 0 ? Items[FItemIndex] : std::string();
    c->TextRect(field, field.Left + 1, field.Top + (field.Height() - c->TextHeight("Wg")) / 2, text);
    if (focused) c->DrawFocusRect(field);
}

// ---------------------------------------------------------------------------
// TCheckBox

namespace {

constexpr int kBoxSize = 13;
constexpr int kCaptionX = kBoxSize + 4;

// The classic 7 x 7 check mark: each column a run of three pixels.
void DrawCheckMark(TCanvas* c, int x, int y, TColor color) {
    // The top row of each column's run: column 2 covers rows 4 to 6, the lowest point, and column
    // 6 rows 0 to 2.
    static constexpr int kRunTop[7] = {2, 3, 4, 3, 2, 1, 0};
    c->Brush.Color = color;
    for (int i = 0; i < 7; ++i) c->FillRect({x + i, y + kRunTop[i], x + i + 1, y + kRunTop[i] + 3});
}

}  // namespace

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
    ControlStyle = (ControlStyle | csOpaque) & ~csDoubleClicks;
    TabStop = true;
}

void TCheckBox::SetState(TCheckBoxState v) {
    if (v == FState) return;
    FState = v;
    Invalidate();
    // Calls the base's Click, since this class's own would toggle again. It runs for changes made
    // by the program as well, but not when the state stays the same.
    TWinControl::Click();
}

void TCheckBox::Toggle() {
    switch (FState) {
    case cbUnchecked: SetState(cbChecked); break;
    // The grayed state joins the cycle only when allowed; a box set to grayed by the program still
    // leaves it at the next toggle.
    case cbChecked: SetState(AllowGrayed ? cbGrayed : cbUnchecked); break;
    case cbGrayed: SetState(cbUnchecked); break;
    }
}

// The platform's click (left press and release inside) is the user's toggle;
// OnClick itself comes from SetState.
void TCheckBox::Click() { Toggle(); }

void TCheckBox::SetPushed(bool v) {
    if (ChangeProperty(FPushed, v)) Invalidate();
}

TRect TCheckBox::BoxRect() const {
    // Centred vertically: a control 17 high puts the box at 2.
    const int top = (Height() - kBoxSize) / 2;
    return {0, top, kBoxSize, top + kBoxSize};
}

TRect TCheckBox::CaptionRect() {
    TCanvas* c = WindowCanvas();
    c->Font = Font();
    // The height comes from a fixed sample, so the line does not shift with the caption's letters.
    const int tw = c->TextWidth(Caption()), th = c->TextHeight("Wg");
    const int top = (Height() - th) / 2;
    return {kCaptionX, top, kCaptionX + tw, top + th};
}

void TCheckBox::KeyDown(Word& key, TShiftState shift) {
    TWinControl::KeyDown(key, shift);
    if (key != VK_SPACE) return;
    // Auto-repeat merely sets this again; the toggle waits for the key's release.
    FSpaceHeld = true;
    SetPushed(true);
    key = 0;
}

void TCheckBox::KeyUp(Word& key, TShiftState shift) {
    TWinControl::KeyUp(key, shift);
    // A release whose press went to another control does not toggle.
    if (key != VK_SPACE || !FSpaceHeld) return;
    FSpaceHeld = false;
    // Space and mouse can hold the box together; it stays pressed until both have let go.
    SetPushed(FMouseHeld);
    key = 0;
    // Last, because it may run the OnClick handler, which then finds the key state settled.
    Toggle();
}

void TCheckBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    TWinControl::MouseDown(button, shift, x, y);
    if (button != mbLeft) return;
    if (CanFocus() && !Focused()) SetFocus();
    FMouseHeld = true;
    SetPushed(true);
}

void TCheckBox::MouseMove(TShiftState shift, int x, int y) {
    TWinControl::MouseMove(shift, x, y);
    // Dragging off the control releases the box visibly, and dragging back presses it again while
    // the button is held.
    if (FMouseHeld) SetPushed(ClientRect().Contains(x, y));
}

void TCheckBox::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (button == mbLeft) {
        // Settled before the base sees the release, since that may lead to Click and so to the
        // user's handler.
        FMouseHeld = false;
        SetPushed(FSpaceHeld);
    }
    TWinControl::MouseUp(button, shift, x, y);
}

void TCheckBox::DoEnter() {
    TWinControl::DoEnter();
    Invalidate();
}

void TCheckBox::DoExit() {
    // Forgets a held space bar, so that its release after focus has moved on toggles nothing.
    FSpaceHeld = false;
    SetPushed(FMouseHeld);
    TWinControl::DoExit();
    Invalidate();
}

void TCheckBox::PaintWindow() {
    TCanvas* c = WindowCanvas();
    c->Brush.Color = Color();
    c->FillRect(ClientRect());

    TRect box = BoxRect();
    DrawClassicEdge(c, box, ceSunkenField);
    // A pressed box takes the face colour, the same as a disabled one.
    c->Brush.Color = FPushed || !Enabled() ? clBtnFace : clWindow;
    c->FillRect(box);
    if (FState != cbUnchecked)
        DrawCheckMark(c, box.Left + 1, box.Top + 1, FState == cbGrayed || !Enabled() ? clGrayText : clWindowText);

    const TRect text = CaptionRect();
    c->Font = Font();
    if (!Enabled()) c->Font.Color = clGrayText;
    c->TextOutTransparent(text.Left, text.Top, Caption());
    // One pixel outside the caption on each side, so the focus frame does not touch the letters.
    if (Focused()) c->DrawFocusRect({text.Left - 1, text.Top - 1, text.Right + 1, text.Bottom + 1});
}

}  // namespace vcl
