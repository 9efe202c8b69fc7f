// The editor's accessibility on Windows: the framework's handlers must reach UI Automation, the interface
// screen readers use. Runs under xvfb-run with the other display tests (under Wine, windows need X). The
// client side is Wine's uiautomationcore.dll there, loaded by name so that the test says what it lacks.

#include "TestHelpers.h"

#include "ui/SelvoEditor.h"

#include <gtest/gtest.h>

#include <uiautomation.h>

#include <iostream>
#include <vector>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
// UI Automation's client functions, from the system's DLL.
struct UiaClient
{
    UiaClient() : module(LoadLibraryW(L"uiautomationcore.dll"))
    {
        if (module == nullptr)
            return;
        find(nodeFromHandle, "UiaNodeFromHandle");
        find(getPropertyValue, "UiaGetPropertyValue");
        find(navigate, "UiaNavigate");
        find(nodeFromVariant, "UiaHUiaNodeFromVariant");
        find(nodeRelease, "UiaNodeRelease");
    }
    ~UiaClient()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    UiaClient(const UiaClient&) = delete;
    UiaClient& operator=(const UiaClient&) = delete;

    bool complete() const
    {
        return nodeFromHandle && getPropertyValue && navigate && nodeFromVariant && nodeRelease;
    }

    template <typename Function> void find(Function& function, const char* name)
    {
        // (through a generic function type: GetProcAddress's own does not convert without a warning)
        function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }

    HMODULE module;
    HRESULT(WINAPI* nodeFromHandle)(HWND, HUIANODE*) = nullptr;
    HRESULT(WINAPI* getPropertyValue)(HUIANODE, PROPERTYID, VARIANT*) = nullptr;
    HRESULT(WINAPI* navigate)
    (HUIANODE, NavigateDirection, UiaCondition*, UiaCacheRequest*, SAFEARRAY**, BSTR*) = nullptr;
    HRESULT(WINAPI* nodeFromVariant)(VARIANT*, HUIANODE*) = nullptr;
    BOOL(WINAPI* nodeRelease)(HUIANODE) = nullptr;
};

// One element as UI Automation reports it.
struct Element
{
    juce::String name;
    int controlType = 0;
    HRESULT rangeValueStatus = E_FAIL;
    double rangeValue = 0.0; // when rangeValueStatus is S_OK
};

Element readElement(const UiaClient& uia, HUIANODE node)
{
    Element element;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(uia.getPropertyValue(node, UIA_NamePropertyId, &value)) && value.vt == VT_BSTR)
        element.name = juce::String(value.bstrVal);
    VariantClear(&value);
    if (SUCCEEDED(uia.getPropertyValue(node, UIA_ControlTypePropertyId, &value)) && value.vt == VT_I4)
        element.controlType = value.lVal;
    VariantClear(&value);
    element.rangeValueStatus = uia.getPropertyValue(node, UIA_RangeValueValuePropertyId, &value);
    if (SUCCEEDED(element.rangeValueStatus) && value.vt == VT_R8)
        element.rangeValue = value.dblVal;
    else if (SUCCEEDED(element.rangeValueStatus))
        element.rangeValueStatus = S_FALSE; // answered, but with UI Automation's "not supported" value
    VariantClear(&value);
    return element;
}

// The node UiaNavigate returns in the first cell of its data, or nullptr; status gets its result.
HUIANODE navigateFrom(const UiaClient& uia, HUIANODE node, NavigateDirection direction, HRESULT& status)
{
    UiaCondition all{ConditionType_True};
    UiaCacheRequest request{};
    request.pViewCondition = &all;
    request.Scope = TreeScope_Element;
    request.automationElementMode = AutomationElementMode_Full;
    SAFEARRAY* data = nullptr;
    BSTR tree = nullptr;
    status = uia.navigate(node, direction, &all, &request, &data, &tree);
    HUIANODE found = nullptr;
    if (SUCCEEDED(status) && data != nullptr)
    {
        LONG index[2] = {0, 0};
        VARIANT cell;
        VariantInit(&cell);
        if (SUCCEEDED(SafeArrayGetElement(data, index, &cell)))
            uia.nodeFromVariant(&cell, &found);
        VariantClear(&cell);
    }
    if (data != nullptr)
        SafeArrayDestroy(data);
    SysFreeString(tree);
    return found;
}

// What the walk below saw.
struct Walk
{
    int elements = 0, sliders = 0, sliderValuesRead = 0;
    HRESULT navigation = S_OK; // the last UiaNavigate result
};

// Compares the UI Automation element below node with the framework's handler, then their children in order.
void compareTree(const UiaClient& uia, HUIANODE node, juce::AccessibilityHandler& handler,
                 const juce::String& path, Walk& walk)
{
    const auto element = readElement(uia, node);
    ++walk.elements;
    std::cout << path << ": \"" << element.name << "\", control type " << element.controlType << std::endl;
    EXPECT_NE(element.controlType, 0) << path;
    if (path.contains("/")) // (the root's name is the window's)
    {
        EXPECT_EQ(element.name, handler.getTitle()) << path;
    }
    if (handler.getRole() == juce::AccessibilityRole::slider)
    {
        ++walk.sliders;
        EXPECT_EQ(element.controlType, UIA_SliderControlTypeId) << path;
        // The value comes from the framework's range value provider.
        if (element.rangeValueStatus == S_OK)
        {
            ++walk.sliderValuesRead;
            ASSERT_NE(handler.getValueInterface(), nullptr) << path;
            EXPECT_DOUBLE_EQ(element.rangeValue, handler.getValueInterface()->getCurrentValue()) << path;
        }
    }

    std::vector<HUIANODE> children;
    for (auto child = navigateFrom(uia, node, NavigateDirection_FirstChild, walk.navigation);
         child != nullptr;
         child = navigateFrom(uia, children.back(), NavigateDirection_NextSibling, walk.navigation))
        children.push_back(child);
    const auto expected = handler.getChildren();
    EXPECT_EQ(children.size(), expected.size()) << path;
    for (size_t i = 0; i < children.size() && i < expected.size(); ++i)
        compareTree(uia, children[i], *expected[i], path + "/" + juce::String(static_cast<int>(i)), walk);
    for (auto child : children)
        uia.nodeRelease(child);
}
} // namespace

TEST(UiDisplay, AccessibilityHandlersReachUiAutomation)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(0);
    editor->setVisible(true);
    runMessageLoop(300);
    const auto hwnd = static_cast<HWND>(editor->getWindowHandle());
    ASSERT_NE(hwnd, nullptr);

    // A screen reader's first request: the window answers with the framework's root provider.
    const auto answer = SendMessageW(hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(UiaRootObjectId));
    EXPECT_NE(answer, 0) << "the window gave UI Automation no provider";

    UiaClient uia;
    ASSERT_NE(uia.module, nullptr) << "no uiautomationcore.dll";
    ASSERT_TRUE(uia.complete()) << "uiautomationcore.dll lacks a client function this test uses";

    HUIANODE root = nullptr;
    ASSERT_EQ(uia.nodeFromHandle(hwnd, &root), S_OK);
    ASSERT_NE(root, nullptr);
    // The whole tree, against the framework's handlers.
    Walk walk;
    compareTree(uia, root, *editor->getAccessibilityHandler(), "root", walk);
    uia.nodeRelease(root);
    std::cout << walk.elements << " elements through UI Automation, " << walk.sliders << " sliders, "
              << walk.sliderValuesRead << " slider values read" << std::endl;
    EXPECT_GT(walk.elements, 1) << "UiaNavigate (last result 0x"
                                << juce::String::toHexString(static_cast<int>(walk.navigation))
                                << ") reached no child of the root";
    EXPECT_GT(walk.sliders, 0);
}
