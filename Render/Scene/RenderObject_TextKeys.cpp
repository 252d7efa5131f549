// The text object's life, keys, module files, pages and reveal.
#include <algorithm>
#include <cstddef>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

// Ties a text object to the property set of its agent and decides which page of its text is on
// show. Attach makes the object, registers a setter for each key it follows and lets those setters
// run once. Setters that bear on the layout raise mbLayoutDirty and do no layout themselves;
// PrepareToDraw lays the text out when that flag is up or the displayed page has moved. The page
// comes from a fraction of the text, taken from a percentage or from the playback controller's
// clock, and looked up in the page starts that BuildPages fills. The rest writes the module files
// with their default values and describes the class for reflection.
bool gbTextRenderEmptyChars = false;
int32_t gTextRefreshFrame = -1;

namespace {

// The keys, in the order the object registers them.
struct TextKeys {
    Symbol mColor{"Text Color"};
    Symbol mFont{"Text Font"};
    Symbol mScale{"Text Scale"};
    Symbol mScaleNonProportional{"Non-Proportional Text Scale"};
    Symbol mKerning{"Text Kerning"};
    Symbol mLeading{"Text Leading"};
    Symbol mString{"Text String"};
    Symbol mAlignHorizontal{"Text Alignment Horizontal"};
    Symbol mAlignVertical{"Text Alignment Vertical"};
    Symbol mBackground{"Text Background"};
    Symbol mBackgroundColor{"Text Background Color"};
    Symbol mShadowColor{"Text Shadow Color"};
    Symbol mShadowHeight{"Text Shadow Height"};
    Symbol mWidth{"Text Width"};
    Symbol mMinWidth{"Text Min Width"};
    Symbol mMinHeight{"Text Min Height"};
    Symbol mExtrudeX{"Text Extrude X"};
    Symbol mExtrudeY{"Text Extrude Y"};
    Symbol mOffset{"Text Offset"};
    Symbol mConfine{"Text Confine"};
    Symbol mReferenceScreenSize{"Text Reference Screen Size"};
    Symbol mMaxLines{"Text Max Lines To Display"};
    Symbol mPlaybackSpeed{"Text Playback Speed"};
    Symbol mPercent{"Text Percent To Display"};
    Symbol mRenderLayer{"Text Render Layer"};
    Symbol mDialogFile{"Text Dialog File"};
    Symbol mDialogTextResource{"Text Dialog Text Resource"};
    Symbol mDlgFile{"Text Dialog 2.0 File"};
    Symbol mDlgNodeName{"Text Dialog 2.0 Node Name"};
    Symbol mKeyAgentName{"Text Key Agent Name"};
    Symbol mKeyName{"Text Key Name"};
    Symbol mKeyFormatString{"Text Key Format String"};
    Symbol mWorldSpaceZ{"Text World Space Z"};
};
// The keys are built on first use and are not deleted, so the reference stays good even while
// other statics are being destroyed.
const TextKeys &Keys() {
    static const TextKeys *sKeys = new TextKeys();
    return *sKeys;
}

// An exact comparison with no tolerance: the smallest change in one channel counts as a new colour
// and costs a layout.
bool SameColor(const Color &a, const Color &b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

} // namespace

// One set of counters shared by all text objects; Layout and WriteBackground add to it.
RenderObject_Text::Counters &RenderObject_Text::GetCounters() {
    static Counters sCounters;
    return sCounters;
}

// ---- Life ---------------------------------------------------------------------------------------

RenderObject_Text::RenderObject_Text(Scene *scene) : RenderObjectInterface(scene) {
    // Positions are three floats and texture coordinates two, which gives the 12 and 8 byte
    // strides that Layout asks for. The elements are declared once here, before a layout first
    // sizes the buffers.
    mTextPositions.SetVertexElement(0, 0, 3, K7VertexBuffer::eFloat);
    mBackgroundPositions.SetVertexElement(0, 0, 3, K7VertexBuffer::eFloat);
    mTextUVs.SetVertexElement(1, 0, 2, K7VertexBuffer::eFloat);
    mBackgroundUVs.SetVertexElement(1, 0, 2, K7VertexBuffer::eFloat);
}

RenderObject_Text::~RenderObject_Text() {
    // The property set can outlive this object, and its callbacks hold a raw pointer to it. Left
    // in place, they would call into freed memory at the next key change.
    if (Agent *agent = GetAgent())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    mpController.reset();
}

// Gives the agent's node a text object if the agent inherits the module. It may be called again
// for the same agent: a node that already has one is left alone. An agent without a node gets
// nothing.
void RenderObject_Text::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    if (agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false) != nullptr)
        return;
    auto *object = new RenderObject_Text(agent->mpScene.get());
    // The setters run inside this call, so the null tests on the font and dialog handles below see
    // what the keys have already delivered.
    object->SetPropertySet(agent);
    agent->mpNode->AddObjData<RenderObject_Text>(object, Symbol());
    // Text files can only name the font by its file name: a String value of "Text Font" names
    // the font as a handle would.
    PropertySet *props = agent->GetProperties();
    String fontName;
    // A font that came as a handle wins, since the String value is read only while mhFont is still
    // null. This fallback is read once, at attach.
    if (props != nullptr && object->mhFont.IsNull() && props->GetKeyValue<String>(Keys().mFont, fontName, 1) &&
        !fontName.empty())
        object->SetFont(Handle<Font>(fontName));
    // Likewise a String value of "Text Dialog 2.0 File" names the graph dialog.
    String dlgName;
    if (props != nullptr && object->mhDlg.IsNull() && props->GetKeyValue<String>(Keys().mDlgFile, dlgName, 1) &&
        !dlgName.empty())
        object->SetDlg(Handle<Dlg>(dlgName));
}

// Binds the object to the agent and registers a member function for each key it follows. Without a
// property set the agent is still stored, but no key is followed.
void RenderObject_Text::SetPropertySet(Agent *agent) {
    RenderObjectInterface::SetAgent(agent);
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    using T = RenderObject_Text;
    const TextKeys &k = Keys();
    // The value type in each registration is the type FillModulePropertySet writes for that key.
    // Change both places together.
    props->AddCallback<T, Color>(k.mColor, this, &T::SetColor);
    props->AddCallback<T, Handle<Font>>(k.mFont, this, &T::SetFont);
    props->AddCallback<T, float>(k.mScale, this, &T::SetScale);
    props->AddCallback<T, Vector3>(k.mScaleNonProportional, this, &T::SetScaleNonProportional);
    props->AddCallback<T, float>(k.mKerning, this, &T::SetKerning);
    props->AddCallback<T, float>(k.mLeading, this, &T::SetLeading);
    props->AddCallback<T, String>(k.mString, this, &T::SetText);
    props->AddCallback<T, TextAlignmentType>(k.mAlignHorizontal, this, &T::SetAlignmentHorizontal);
    props->AddCallback<T, TextAlignmentType>(k.mAlignVertical, this, &T::SetAlignmentVertical);
    props->AddCallback<T, bool>(k.mBackground, this, &T::SetBackground);
    props->AddCallback<T, Color>(k.mBackgroundColor, this, &T::SetBackgroundColor);
    props->AddCallback<T, Color>(k.mShadowColor, this, &T::SetShadowColor);
    props->AddCallback<T, float>(k.mShadowHeight, this, &T::SetShadowHeight);
    props->AddCallback<T, float>(k.mWidth, this, &T::SetWrapWidth);
    props->AddCallback<T, float>(k.mMinWidth, this, &T::SetMinWidth);
    props->AddCallback<T, float>(k.mMinHeight, this, &T::SetMinHeight);
    props->AddCallback<T, float>(k.mExtrudeX, this, &T::SetExtrudeX);
    props->AddCallback<T, float>(k.mExtrudeY, this, &T::SetExtrudeY);
    props->AddCallback<T, Vector3>(k.mOffset, this, &T::SetOffset);
    props->AddCallback<T, bool>(k.mConfine, this, &T::SetConfine);
    props->AddCallback<T, Vector2>(k.mReferenceScreenSize, this, &T::SetReferenceScreenSize);
    props->AddCallback<T, int>(k.mMaxLines, this, &T::SetMaxLines);
    props->AddCallback<T, float>(k.mPlaybackSpeed, this, &T::SetPlaybackSpeed);
    props->AddCallback<T, float>(k.mPercent, this, &T::SetPercentToDisplay);
    props->AddCallback<T, int>(k.mRenderLayer, this, &T::SetRenderLayerKey);
    props->AddCallback<T, Handle<DialogResource>>(k.mDialogFile, this, &T::SetDialogResource);
    props->AddCallback<T, String>(k.mDialogTextResource, this, &T::SetDialogTextName);
    props->AddCallback<T, Handle<Dlg>>(k.mDlgFile, this, &T::SetDlg);
    props->AddCallback<T, String>(k.mDlgNodeName, this, &T::SetDlgNodeName);
    props->AddCallback<T, bool>(k.mWorldSpaceZ, this, &T::SetWorldSpaceZ);
    // This comes after the last registration, so that every setter is in the list when the
    // callbacks are called.
    props->CallCallbacksOf(this, 1);
}

// ---- Key setters --------------------------------------------------------------------------------

void RenderObject_Text::SetColor(const Color &color) {
    if (!SameColor(color, mColor)) {
        mColor = color;
        mbLayoutDirty = true;
    }
}

// Compares the handles, not what they refer to, so setting the same font again costs no layout.
void RenderObject_Text::SetFont(const Handle<Font> &font) {
    if (font == mhFont)
        return;
    mhFont = font;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetKerning(float kerning) {
    if (kerning != mKerning) {
        mKerning = kerning;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetLeading(float leading) {
    if (leading != mLeading) {
        mLeading = leading;
        mbLayoutDirty = true;
    }
}

// The old page number means nothing in a new text, so it goes back to 0. The page starts still
// describe the old text until Layout or GetNumPages rebuilds them, which the raised flag brings
// about.
void RenderObject_Text::SetText(const String &text) {
    if (text == mText)
        return;
    mText = text;
    miCurrentPage = 0;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetAlignmentHorizontal(const TextAlignmentType &alignment) {
    // The alignment values use the same bits as mFlags. The value goes in unmasked, so it must lie
    // within eHorizontalMask, or it would switch on unrelated flags.
    const uint32_t value = static_cast<uint32_t>(alignment.mAlignmentType);
    if ((mFlags.mFlags & eHorizontalMask) != value) {
        mFlags.mFlags = (mFlags.mFlags & ~uint32_t(eHorizontalMask)) | value;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetAlignmentVertical(const TextAlignmentType &alignment) {
    // The same scheme as for the horizontal bits, here within eVerticalMask. The two setters leave
    // each other's bits alone.
    const uint32_t value = static_cast<uint32_t>(alignment.mAlignmentType);
    if ((mFlags.mFlags & eVerticalMask) != value) {
        mFlags.mFlags = (mFlags.mFlags & ~uint32_t(eVerticalMask)) | value;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetBackground(bool on) {
    // The current state is read back from the flag bit, as there is no separate member for it.
    if (on != ((mFlags.mFlags & eBackground) != 0)) {
        mFlags.mFlags = on ? (mFlags.mFlags | eBackground) : (mFlags.mFlags & ~uint32_t(eBackground));
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetBackgroundColor(const Color &color) {
    if (!SameColor(color, mBackgroundColor)) {
        mBackgroundColor = color;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetShadowColor(const Color &color) {
    if (!SameColor(color, mShadowColor)) {
        mShadowColor = color;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetShadowHeight(float height) {
    // No layout is asked for, because Layout reads neither the height nor eShadow. Heights below
    // 0.1 switch the shadow off: 0.05 clears the flag, and the default of 1 sets it.
    mShadowHeight = height;
    if (height >= 0.1f)
        mFlags.mFlags |= eShadow;
    else
        mFlags.mFlags &= ~uint32_t(eShadow);
}

void RenderObject_Text::SetWrapWidth(float width) {
    // The key's value is scaled by 100, and only results above 10 turn wrapping on. A key of 0.5
    // gives 50 and wraps; 0.05 gives 5 and does not, and neither does the default of 0.
    mWrapWidth = width * 100.0f;
    if (mWrapWidth > 10.0f)
        mFlags.mFlags |= eWrap;
    else
        mFlags.mFlags &= ~uint32_t(eWrap);
    mbLayoutDirty = true;
}

void RenderObject_Text::SetMinWidth(float width) {
    // Scaled by 100 like the wrap width, so both are in the same unit. At 0 the panel simply
    // follows the text, since Layout widens it only when the minimum is larger.
    mMinWidth = width * 100.0f;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetMinHeight(float height) {
    mMinHeight = height * 100.0f;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetExtrudeX(float extrude) {
    // Negative values are clamped before the comparison, so going from -1 to -2 leaves 0 in place
    // and asks for no layout.
    const float value = extrude < 0.0f ? 0.0f : extrude;
    if (value != mExtrudeX) {
        mExtrudeX = value;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetExtrudeY(float extrude) {
    const float value = extrude < 0.0f ? 0.0f : extrude;
    if (value != mExtrudeY) {
        mExtrudeY = value;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetConfine(bool on) {
    // Layout does not read eConfine, so the flag changes without a new layout.
    if (on)
        mFlags.mFlags |= eConfine;
    else
        mFlags.mFlags &= ~uint32_t(eConfine);
}

void RenderObject_Text::SetMaxLines(int lines) {
    // Zero or a negative number means no limit: the line counters compare for equality with this
    // value or one less, and never meet it. All the text then falls on one page.
    miMaxLines = lines;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetDialogResource(const Handle<DialogResource> &dialog) {
    // The dialog itself is not read here; Layout fetches its text through ResolveDialogText. The
    // same holds for the other dialog setters below, so they can arrive in any order.
    if (dialog == mhDialogResource)
        return;
    mhDialogResource = dialog;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetDialogTextName(const String &name) {
    if (name == mDialogTextName)
        return;
    mDialogTextName = name;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetDlg(const Handle<Dlg> &dlg) {
    if (dlg == mhDlg)
        return;
    mhDlg = dlg;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetDlgNodeName(const String &name) {
    if (name == mDlgNodeName)
        return;
    mDlgNodeName = name;
    mbLayoutDirty = true;
}

// ---- Pages and reveal ---------------------------------------------------------------------------

void RenderObject_Text::SetPlaybackController(PlaybackController *controller) { mpController = controller; }

// Gives the share of the text to reveal, from 0 to 1. A percentage below 1 takes precedence over
// the controller; at 1 or more the controller decides, and without one the whole text shows.
float RenderObject_Text::GetDisplayFraction() const {
    if (mPercentToDisplay < 1.0f) {
        // The small addition lets a value that rounding left just under a page's start still reach
        // that page. A percentage of 0 becomes 0.000001 and shows the first page.
        float f = mPercentToDisplay + 0.000001f;
        // NaN reveals nothing.
        if (!(f > 0.0f))
            return 0.0f;
        if (!(f < 1.0f))
            return 1.0f;
        return f;
    }
    const PlaybackController *controller = mpController.get();
    // The current time, not the controller's own: a chore track that follows its chore's clock
    // keeps its own time at 0 while its current time runs.
    if (controller != nullptr && controller->GetLength() > 0.75f) {
        const float f = controller->GetCurrentTime() / (controller->GetLength() - 0.75f);
        if (!(f > 0.0f))
            return 0.0f;
        return f < 1.0f ? f : 1.0f;
    }
    return 1.0f;
}

// Finds the last page whose start the fraction has reached. With starts 0, 40, 90, 120 and 120
// characters, 0.5 passes 0 and 0.33 but not 0.75, so the loop stops at 2 and the page is 1. It
// leaves miCurrentPage as it is.
int32_t RenderObject_Text::GetDisplayedPage() {
    if (mPageStarts.GetSize() == 0)
        BuildPages();
    const int32_t n = mPageStarts.GetSize();
    const float length = static_cast<float>(static_cast<uint32_t>(mText.size()));
    const float f = GetDisplayFraction();
    int32_t i = 0;
    // The negated comparison also steps on when an empty text makes the quotient 0 / 0, a NaN. The
    // clamp below then brings the result back to page 0.
    while (i < n && !(f < static_cast<float>(mPageStarts[i]) / length))
        ++i;
    // The table's last entry is the end of the text, not a page, hence n - 2. A fraction of 1
    // passes every entry and lands on the last page.
    return std::max(0, std::min(n - 2, i - 1));
}

int32_t RenderObject_Text::GetNumPages() {
    // A rebuild here does not lower mbLayoutDirty, since the glyph buffers still belong to the old
    // layout.
    if (mPageStarts.GetSize() == 0 || mbLayoutDirty)
        BuildPages();
    // There is one entry more than there are pages. An empty text has the entries 0 and 0, and so
    // counts as one page.
    return mPageStarts.GetSize() - 1;
}

void RenderObject_Text::SetCurPage(int32_t page) {
    // Pages run from 0 to the number of starts less 2. While the table is empty that bound is -2
    // and every page is refused.
    if (page == miCurrentPage || page < 0 || page > mPageStarts.GetSize() - 2)
        return;
    miCurrentPage = page;
    mbLayoutDirty = true;
}

// Moves the playback clock on to the point where the current page ends. The answer is false only
// when there is no controller.
bool RenderObject_Text::AdvancePage() {
    PlaybackController *controller = mpController.get();
    if (controller == nullptr)
        return false;
    if (mPageStarts.GetSize() == 0 || mbLayoutDirty)
        BuildPages();
    float e = 1.0f;
    // The fraction of the text at which the current page ends. On the last page that is the text's
    // length, so it is 1 and the jump goes to the controller's end.
    if (miCurrentPage < mPageStarts.GetSize() - 1 && !mText.empty())
        e = static_cast<float>(mPageStarts[miCurrentPage + 1]) / static_cast<float>(mText.size());
    // With length 10, a page ending at character 40 of 100 and the clock at 1.5, the delta is 4 -
    // 1.5 = 2.5. At time 4 GetDisplayFraction gives 4 / 9.25 = 0.43, past 0.4, so the next page
    // shows.
    const float delta = controller->GetLength() * e - controller->GetCurrentTime();
    // The root is the clock to move, and the delta is added to its time unscaled. A controller
    // without a root is moved itself.
    Ptr<PlaybackController> root = controller->GetRootController();
    PlaybackController *top = root ? root.get() : controller;
    float t = top->GetCurrentTime() + delta;
    // Stops at the root's end, so that a late page cannot push the clock beyond it.
    if (!(top->GetLength() > t))
        t = top->GetLength();
    top->SetTime(t);
    top->SetFlags(0x100000);
    controller->SetFlags(0x2000000);
    return true;
}

void RenderObject_Text::PrepareToDraw() {
    // With the flag up this page may come from outdated starts. That does no harm, because Layout
    // rebuilds them and asks for the page again.
    const int32_t page = GetDisplayedPage();
    if (mbLayoutDirty || page != miCurrentPage)
        Layout();
}

// ---- Module files -------------------------------------------------------------------------------

void RenderObject_Text::FillModulePropertySet(PropertySet &set) {
    const TextKeys &k = Keys();
    TextAlignmentType centred, none;
    centred.mAlignmentType = TextAlignmentType::eCentered;
    none.mAlignmentType = TextAlignmentType::eNone;
    set.SetKeyValue<Color>(k.mColor, Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue<Handle<Font>>(k.mFont, Handle<Font>());
    set.SetKeyValue<float>(k.mScale, 1.0f);
    set.SetKeyValue<Vector3>(k.mScaleNonProportional, Vector3(1.0f, 1.0f, 1.0f));
    set.SetKeyValue<float>(k.mKerning, 1.0f);
    set.SetKeyValue<float>(k.mLeading, 1.0f);
    set.SetKeyValue<String>(k.mString, String());
    set.SetKeyValue<bool>(k.mBackground, false);
    set.SetKeyValue<bool>(k.mConfine, false);
    set.SetKeyValue<TextAlignmentType>(k.mAlignHorizontal, centred);
    set.SetKeyValue<TextAlignmentType>(k.mAlignVertical, none);
    set.SetKeyValue<Color>(k.mShadowColor, Color(0.0f, 0.0f, 0.0f, 1.0f));
    set.SetKeyValue<float>(k.mShadowHeight, 1.0f);
    set.SetKeyValue<Color>(k.mBackgroundColor, Color(70.0f / 255.0f, 114.0f / 255.0f, 215.0f / 255.0f, 1.0f));
    set.SetKeyValue<float>(k.mWidth, 0.0f);
    set.SetKeyValue<float>(k.mMinWidth, 0.0f);
    set.SetKeyValue<float>(k.mMinHeight, 0.0f);
    set.SetKeyValue<float>(k.mExtrudeX, 2.0f);
    set.SetKeyValue<float>(k.mExtrudeY, 2.0f);
    set.SetKeyValue<Vector3>(k.mOffset, Vector3(0.0f, 0.0f, 0.0f));
    set.SetKeyValue<float>(k.mPlaybackSpeed, 5.0f);
    // At 1 the percentage steps aside and the playback controller governs the reveal.
    set.SetKeyValue<float>(k.mPercent, 1.0f);
    set.SetKeyValue<int>(k.mMaxLines, 0);
    set.SetKeyValue<int>(k.mRenderLayer, 0);
    set.SetKeyValue<Handle<DialogResource>>(k.mDialogFile, Handle<DialogResource>());
    set.SetKeyValue<String>(k.mDialogTextResource, String());
    set.SetKeyValue<Handle<Dlg>>(k.mDlgFile, Handle<Dlg>());
    set.SetKeyValue<String>(k.mDlgNodeName, String());
    set.SetKeyValue<String>(k.mKeyAgentName, String());
    set.SetKeyValue<String>(k.mKeyName, String());
    set.SetKeyValue<String>(k.mKeyFormatString, String());
    set.SetKeyValue<Vector2>(k.mReferenceScreenSize, Vector2(800.0f, 600.0f));
    set.SetKeyValue<bool>(k.mWorldSpaceZ, false);
    // Added to the flags already there, so others on the set survive.
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

// Writes the file at the standard place, while CreateModulePropertySet takes a folder from its
// caller. Both use the same filler, so the two files hold the same keys and defaults.
bool RenderObject_Text::RegisterKeys() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

bool RenderObject_Text::CreateModulePropertySet(const String &folder) {
    return WriteModulePropertySetFile(folder, kModuleFileName, &FillModulePropertySet);
}

// This module puts no object on the node; what it contributes here is the keys it writes.
void DialogModule::Attach(Agent *, const Handle<PropertySet> &) {}

void DialogModule::FillModulePropertySet(PropertySet &set) {
    set.SetKeyValue<Handle<DialogResource>>(Symbol("Dialog Resource"), Handle<DialogResource>());
    set.SetKeyValue<String>(Symbol("Dialog Name"), String("default"));
    set.SetKeyValue<String>(Symbol("Dialog Branch"), String());
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

bool DialogModule::RegisterKeys() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

bool DialogModule::CreateModulePropertySet(const String &folder) {
    return WriteModulePropertySetFile(folder, kModuleFileName, &FillModulePropertySet);
}

// ---- Description --------------------------------------------------------------------------------

namespace {

// Made by the text module only: New answers null; deleting goes through the virtual destructor.
const MetaObjectFunctions kTextFunctions = {
    nullptr,
    [](void *p) { delete static_cast<RenderObject_Text *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<RenderObject_Text *>(p)->~RenderObject_Text(); },
    nullptr,
};

} // namespace

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void RenderObject_Text::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The descriptions are static because the class description refers to them after this function
    // returns.
    static MetaMemberDescription sFlags, sAgent, sFont, sDraw, sText, sScale, sScaleNP, sColor, sShadowColor, sWorldZ;
    using M = RenderObject_Text;
    // Members are described by their offset, not by their setter, so a write made that way does
    // not raise mbLayoutDirty.
    MetaBuilder<M>(pDesc)
        .ObjectFunctions(&kTextFunctions)
        .Member<Flags>(sFlags, "mFlags", int32_t(offsetof(M, mFlags)))
        .Member<Ptr<PtrBase>>(sAgent, "mpAgent", int32_t(offsetof(M, mpAgent)))
        .Member<Handle<Font>>(sFont, "mhFont", int32_t(offsetof(M, mhFont)))
        .Member<bool>(sDraw, "mbDraw", int32_t(offsetof(M, mbDraw)))
        .Member<String>(sText, "mText", int32_t(offsetof(M, mText)))
        .Member<float>(sScale, "mScale", int32_t(offsetof(M, mScale)))
        .Member<Vector3>(sScaleNP, "mScaleNonProportional", int32_t(offsetof(M, mScaleNonProportional)))
        .Member<Color>(sColor, "mColor", int32_t(offsetof(M, mColor)))
        .Member<Color>(sShadowColor, "mShadowColor", int32_t(offsetof(M, mShadowColor)))
        .Member<bool>(sWorldZ, "mbWorldSpaceZ", int32_t(offsetof(M, mbWorldSpaceZ)));
}
