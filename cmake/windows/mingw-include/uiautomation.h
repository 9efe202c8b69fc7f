// UI Automation for MinGW-w64 builds. Wine's headers (see MingwJuce8.cmake) have the base provider interfaces,
// the property, pattern, event and control type ids; this adds what JUCE's providers use that they lack: the
// pattern provider interfaces, their enums and two text attribute ids. The declarations follow the Windows SDK's
// uiautomationcore.h, in the form JUCE 7.0.5 carried them for MinGW (its juce_win32_ComInterfaces.h).
#pragma once

#include_next <uiautomation.h>

#ifdef __cplusplus

// Declares the COM interfaces through which a UI element offers its abilities to UI Automation
// clients such as screen readers. A provider implements the patterns that suit the element, and
// clients reach them by IID. Methods report success as an HRESULT and hand results back through
// pointer parameters. The enums come first because the interfaces use them in their signatures,
// and their numbers, like the order of the virtual methods, are part of the binary contract and
// must not change. This point type is passed by value to ITextProvider::RangeFromPoint, so its
// layout of two doubles matters as well.
struct UiaPoint
{
    double x;
    double y;
};

// LeafNode differs from Collapsed: it is for an element with nothing to expand, such as a tree
// item without children.
enum ExpandCollapseState
{
    ExpandCollapseState_Collapsed = 0,
    ExpandCollapseState_Expanded = 1,
    ExpandCollapseState_PartiallyExpanded = 2,
    ExpandCollapseState_LeafNode = 3
};

// Picks which end of a text range an operation works on. Comparing or moving endpoints takes one
// of these for each range involved, so a start can be measured against another range's end.
enum TextPatternRangeEndpoint
{
    TextPatternRangeEndpoint_Start = 0,
    TextPatternRangeEndpoint_End = 1
};

// The step size for moving and expanding text ranges. Format means a run of text with the same
// formatting, so its length depends on the content.
enum TextUnit
{
    TextUnit_Character = 0,
    TextUnit_Format = 1,
    TextUnit_Word = 2,
    TextUnit_Line = 3,
    TextUnit_Paragraph = 4,
    TextUnit_Page = 5,
    TextUnit_Document = 6
};

enum SupportedTextSelection
{
    SupportedTextSelection_None = 0,
    SupportedTextSelection_Single = 1,
    SupportedTextSelection_Multiple = 2
};

// Carries the result for UIA_CaretPositionAttributeId below. It tells apart the two places a caret
// can be shown when one text position is both the end of a wrapped line and the beginning of the
// next.
enum CaretPosition
{
    CaretPosition_Unknown = 0,
    CaretPosition_EndOfLine = 1,
    CaretPosition_BeginningOfLine = 2
};

enum ToggleState
{
    ToggleState_Off = 0,
    ToggleState_On = 1,
    ToggleState_Indeterminate = 2
};

// Tells clients whether a table is best read by rows or by columns.
enum RowOrColumnMajor
{
    RowOrColumnMajor_RowMajor = 0,
    RowOrColumnMajor_ColumnMajor = 1,
    RowOrColumnMajor_Indeterminate = 2
};

// The values are labels, not signed distances: NoAmount is 2, not 0, so a zeroed variable means a
// large step back.
enum ScrollAmount
{
    ScrollAmount_LargeDecrement = 0,
    ScrollAmount_SmallDecrement = 1,
    ScrollAmount_NoAmount = 2,
    ScrollAmount_LargeIncrement = 3,
    ScrollAmount_SmallIncrement = 4
};

#ifndef UIA_IsReadOnlyAttributeId
// Attribute ids are passed to ITextRangeProvider::GetAttributeValue and FindAttribute. The #ifndef
// detects only a macro of this name, so it skips this constant where the id already exists as a
// macro.
constexpr TEXTATTRIBUTEID UIA_IsReadOnlyAttributeId = 40015;
#endif
#ifndef UIA_CaretPositionAttributeId
constexpr TEXTATTRIBUTEID UIA_CaretPositionAttributeId = 40038;
#endif

struct IExpandCollapseProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Expand() = 0;
    virtual HRESULT STDMETHODCALLTYPE Collapse() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExpandCollapseState (ExpandCollapseState *pRetVal) = 0;
};

// Places one cell in its grid. A cell at row 1, column 2 that is two columns wide reports 1, 2, a
// row span of 1 and a column span of 2.
struct IGridItemProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Row (int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Column (int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RowSpan (int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ColumnSpan (int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainingGrid (IRawElementProviderSimple **pRetVal) = 0;
};

struct IGridProvider : public IUnknown
{
    // The provider returned through pRetVal carries a reference that the caller must release, as
    // COM requires for interface pointers handed out this way.
    virtual HRESULT STDMETHODCALLTYPE GetItem (int row, int column, IRawElementProviderSimple** pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RowCount (int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ColumnCount (int* pRetVal) = 0;
};

// Adds the headers that apply to one cell, while ITableProvider gives those of the whole table.
// Position and spans are not repeated here; they come from IGridItemProvider.
struct ITableItemProvider : public IUnknown
{
    // The callee creates the SAFEARRAY and the caller destroys it. The same holds for the other
    // SAFEARRAY results in these interfaces.
    virtual HRESULT STDMETHODCALLTYPE GetRowHeaderItems (SAFEARRAY** pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColumnHeaderItems (SAFEARRAY** pRetVal) = 0;
};

struct ITableProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetRowHeaders (SAFEARRAY** pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColumnHeaders (SAFEARRAY** pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RowOrColumnMajor (RowOrColumnMajor* pRetVal) = 0;
};

// For controls that perform one action and keep no state, such as a push button. Controls that
// stay on or off use IToggleProvider.
struct IInvokeProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// A numeric value within limits, such as a slider. Maximum is declared before Minimum and
// LargeChange before SmallChange; the signatures are identical, so swapping a pair would compile
// and silently exchange the results.
struct IRangeValueProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetValue (double val) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LargeChange (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SmallChange (double* pRetVal) = 0;
};

// The container side of selection; the items implement ISelectionItemProvider.
struct ISelectionProvider : public IUnknown
{
    // ITextProvider has a GetSelection with the same signature. A class deriving from both would
    // override both with one body, although this one returns element providers and the other
    // returns text ranges.
    virtual HRESULT STDMETHODCALLTYPE GetSelection (SAFEARRAY **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanSelectMultiple (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSelectionRequired (BOOL *pRetVal) = 0;
};

// Extends the base vtable, so its own methods start after three IUnknown slots and three from
// ISelectionProvider: get_FirstSelectedItem is slot 6, counting from 0.
struct ISelectionProvider2 : public ISelectionProvider
{
    virtual HRESULT STDMETHODCALLTYPE get_FirstSelectedItem (IRawElementProviderSimple **retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastSelectedItem (IRawElementProviderSimple **retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentSelectedItem (IRawElementProviderSimple **retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ItemCount (int* retVal) = 0;
};

struct ISelectionItemProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Select() = 0;
    // Extends the current selection, whereas Select replaces it.
    virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSelected (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SelectionContainer (IRawElementProviderSimple **pRetVal) = 0;
};

// A span of text with two movable endpoints. The move and expand methods change the object itself,
// so a caller that needs the old span must Clone it first.
struct ITextRangeProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Clone (ITextRangeProvider **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare (ITextRangeProvider *range, BOOL *pRetVal) = 0;
    // The result is a sign, not a yes or no: negative if this range's endpoint comes before the
    // target's, 0 if they coincide, positive if it comes after. Comparing a start at 5 with an end
    // at 9 gives a negative number.
    virtual HRESULT STDMETHODCALLTYPE CompareEndpoints (TextPatternRangeEndpoint endpoint, ITextRangeProvider *targetRange, TextPatternRangeEndpoint targetEndpoint, int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit (TextUnit unit) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAttribute (TEXTATTRIBUTEID attributeId, VARIANT val, BOOL backward, ITextRangeProvider **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindText (BSTR text, BOOL backward, BOOL ignoreCase, ITextRangeProvider **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeValue (TEXTATTRIBUTEID attributeId, VARIANT *pRetVal) = 0;
    // Returns a flat array of doubles, four per rectangle (left, top, width, height), so text
    // visible on two lines gives eight.
    virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles (SAFEARRAY **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement (IRawElementProviderSimple **pRetVal) = 0;
    // A maxLength of -1 means no limit. The callee allocates the BSTR and the caller frees it.
    virtual HRESULT STDMETHODCALLTYPE GetText (int maxLength, BSTR* pRetVal) = 0;
    // Reports the units actually moved, which can be fewer than asked for: a request for 5 words
    // with only 3 left gives 3. A negative count moves backward.
    virtual HRESULT STDMETHODCALLTYPE Move (TextUnit unit, int count, int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit (TextPatternRangeEndpoint endpoint, TextUnit unit, int count, int* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange (TextPatternRangeEndpoint endpoint, ITextRangeProvider *targetRange, TextPatternRangeEndpoint targetEndpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE Select() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE ScrollIntoView (BOOL alignToTop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChildren (SAFEARRAY **pRetVal) = 0;
};

// The entry point to a text control: its methods hand out ITextRangeProvider objects, and reading
// or moving through text happens on those.
struct ITextProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetSelection (SAFEARRAY **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges (SAFEARRAY **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE RangeFromChild (IRawElementProviderSimple *childElement, ITextRangeProvider **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE RangeFromPoint (UiaPoint point, ITextRangeProvider **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentRange (ITextRangeProvider **pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection (SupportedTextSelection *pRetVal) = 0;
};

struct ITextProvider2 : public ITextProvider
{
    virtual HRESULT STDMETHODCALLTYPE RangeFromAnnotation (IRawElementProviderSimple *annotationElement, ITextRangeProvider **pRetVal) = 0;
    // Has two results: the range at the caret, and whether the control holding it has the keyboard
    // focus.
    virtual HRESULT STDMETHODCALLTYPE GetCaretRange (BOOL *isActive, ITextRangeProvider **pRetVal) = 0;
};

struct IToggleProvider : public IUnknown
{
    // Takes no target state; it only steps to the next one. To reach a given state, a client reads
    // get_ToggleState and toggles until it matches.
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ToggleState (ToggleState *pRetVal) = 0;
};

struct ITransformProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Move (double x, double y) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resize (double width, double height) = 0;
    virtual HRESULT STDMETHODCALLTYPE Rotate (double degrees) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanMove (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanResize (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanRotate (BOOL *pRetVal) = 0;
};

// The text counterpart of IRangeValueProvider: values are strings both ways. SetValue borrows the
// caller's string, while get_Value returns a BSTR that the caller frees.
struct IValueProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetValue (LPCWSTR val) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value (BSTR *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly (BOOL *pRetVal) = 0;
};

// WindowVisualState and WindowInteractionState are not declared here, so the wrapped header or its
// includes must supply them.
struct IWindowProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetVisualState (WindowVisualState state) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForInputIdle (int milliseconds, BOOL* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanMaximize (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanMinimize (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsModal (BOOL *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowVisualState (WindowVisualState *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowInteractionState (WindowInteractionState *pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsTopmost (BOOL *pRetVal) = 0;
};

struct IScrollProvider : public IUnknown
{
    // Takes both axes at once; ScrollAmount_NoAmount leaves one alone. One line down is NoAmount
    // horizontally and SmallIncrement vertically.
    virtual HRESULT STDMETHODCALLTYPE Scroll (ScrollAmount horizontalAmount, ScrollAmount verticalAmount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetScrollPercent (double horizontalPercent,double verticalPercent) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HorizontalScrollPercent (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VerticalScrollPercent (double* pRetVal) = 0;
    // The visible share of the content as a percentage: a view 100 wide on content 400 wide gives
    // 25.
    virtual HRESULT STDMETHODCALLTYPE get_HorizontalViewSize (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VerticalViewSize (double* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HorizontallyScrollable (BOOL* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VerticallyScrollable (BOOL* pRetVal) = 0;
};

// Implemented by an item inside a scrolling container, so that a client can bring it into view
// without working out scroll percentages.
struct IScrollItemProvider : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE ScrollIntoView() = 0;
};

// One entry for each interface above, giving __uuidof its IID; this one reads
// d847d3a5-cab0-4a98-8c32-ecb45c59ad24. A new interface needs its own entry here before code can
// use __uuidof on it.
__CRT_UUID_DECL (IExpandCollapseProvider, 0xd847d3a5, 0xcab0, 0x4a98, 0x8c, 0x32, 0xec, 0xb4, 0x5c, 0x59, 0xad, 0x24)
__CRT_UUID_DECL (IGridItemProvider, 0xd02541f1, 0xfb81, 0x4d64, 0xae, 0x32, 0xf5, 0x20, 0xf8, 0xa6, 0xdb, 0xd1)
__CRT_UUID_DECL (IGridProvider, 0xb17d6187, 0x0907, 0x464b, 0xa1, 0x68, 0x0e, 0xf1, 0x7a, 0x15, 0x72, 0xb1)
__CRT_UUID_DECL (ITableItemProvider, 0xb9734fa6, 0x771f, 0x4d78, 0x9c, 0x90, 0x25, 0x17, 0x99, 0x93, 0x49, 0xcd)
__CRT_UUID_DECL (ITableProvider, 0x9c860395, 0x97b3, 0x490a, 0xb5, 0x2a, 0x85, 0x8c, 0xc2, 0x2a, 0xf1, 0x66)
__CRT_UUID_DECL (IInvokeProvider, 0x54fcb24b, 0xe18e, 0x47a2, 0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2)
__CRT_UUID_DECL (IRangeValueProvider, 0x36dc7aef, 0x33e6, 0x4691, 0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33)
__CRT_UUID_DECL (ISelectionProvider, 0xfb8b03af, 0x3bdf, 0x48d4, 0xbd, 0x36, 0x1a, 0x65, 0x79, 0x3b, 0xe1, 0x68)
__CRT_UUID_DECL (ISelectionProvider2, 0x14f68475, 0xee1c, 0x44f6, 0xa8, 0x69, 0xd2, 0x39, 0x38, 0x1f, 0x0f, 0xe7)
__CRT_UUID_DECL (ISelectionItemProvider, 0x2acad808, 0xb2d4, 0x452d, 0xa4, 0x07, 0x91, 0xff, 0x1a, 0xd1, 0x67, 0xb2)
__CRT_UUID_DECL (ITextRangeProvider, 0x5347ad7b, 0xc355, 0x46f8, 0xaf, 0xf5, 0x90, 0x90, 0x33, 0x58, 0x2f, 0x63)
__CRT_UUID_DECL (ITextProvider, 0x3589c92c, 0x63f3, 0x4367, 0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2)
__CRT_UUID_DECL (ITextProvider2, 0x0dc5e6ed, 0x3e16, 0x4bf1, 0x8f, 0x9a, 0xa9, 0x79, 0x87, 0x8b, 0xc1, 0x95)
__CRT_UUID_DECL (IToggleProvider, 0x56d00bd0, 0xc4f4, 0x433c, 0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92)
__CRT_UUID_DECL (ITransformProvider, 0x6829ddc4, 0x4f91, 0x4ffa, 0xb8, 0x6f, 0xbd, 0x3e, 0x29, 0x87, 0xcb, 0x4c)
__CRT_UUID_DECL (IValueProvider, 0xc7935180, 0x6fb3, 0x4201, 0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a)
__CRT_UUID_DECL (IWindowProvider, 0x987df77b, 0xdb06, 0x4d77, 0x8f, 0x8a, 0x86, 0xa9, 0xc3, 0xbb, 0x90, 0xb9)
__CRT_UUID_DECL (IScrollProvider, 0xb38b8077, 0x1fc3, 0x42a5, 0x8c, 0xae, 0xd4, 0x0c, 0x22, 0x15, 0x05, 0x5a)
__CRT_UUID_DECL (IScrollItemProvider, 0x2360c714, 0x4bf1, 0x4b26, 0xba, 0x65, 0x9b, 0x21, 0x31, 0x61, 0x27, 0xeb)

#endif
