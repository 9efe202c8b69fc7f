// The editor's accessibility on Windows: the framework's handlers must reach UI Automation, the interface
// screen readers use. Runs under xvfb-run with the other display tests (under Wine, windows need X). The
// client side is Wine's uiautomationcore.dll there, loaded by name so that the test says what it lacks.

#include "TestHelpers.h"
#include "UiDisplay.h"

#include "ui/SelvoEditor.h"

#include <gtest/gtest.h>

#include <uiautomation.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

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
        find(nodeFromProvider, "UiaNodeFromProvider");
        find(nodeRelease, "UiaNodeRelease");
    }
    ~UiaClient()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    UiaClient(const UiaClient&) = delete;
    UiaClient& operator=(const UiaClient&) = delete;

    bool complete() const { return nodeFromHandle && nodeFromProvider && getPropertyValue && nodeRelease; }

    template <typename Function> void find(Function& function, const char* name)
    {
        // (through a generic function type: GetProcAddress's own does not convert without a warning)
        function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }

    HMODULE module;
    HRESULT(WINAPI* nodeFromHandle)(HWND, HUIANODE*) = nullptr;
    HRESULT(WINAPI* getPropertyValue)(HUIANODE, PROPERTYID, VARIANT*) = nullptr;
    HRESULT(WINAPI* nodeFromProvider)(IRawElementProviderSimple*, HUIANODE*) = nullptr;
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

// The first slider among the framework's handlers below handler, or nullptr.
juce::AccessibilityHandler* findSlider(juce::AccessibilityHandler& handler)
{
    if (handler.getRole() == juce::AccessibilityRole::slider)
        return &handler;
    for (auto* child : handler.getChildren())
        if (auto* found = findSlider(*child))
            return found;
    return nullptr;
}

// The framework's UI Automation provider for a handler. (The native handle is a COM object whose first
// interface is IRawElementProviderSimple; its class is private to the framework.)
IRawElementProviderSimple* providerOf(juce::AccessibilityHandler& handler)
{
    auto* object = reinterpret_cast<IUnknown*>(handler.getNativeImplementation());
    IRawElementProviderSimple* provider = nullptr;
    if (object != nullptr)
        object->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&provider));
    return provider;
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

    auto* sliderHandler = findSlider(*editor->getAccessibilityHandler());
    ASSERT_NE(sliderHandler, nullptr);
    ASSERT_NE(sliderHandler->getValueInterface(), nullptr);
    auto* sliderProvider = providerOf(*sliderHandler);
    ASSERT_NE(sliderProvider, nullptr);

    // The client calls run on a thread of their own: a client waits on the window's thread, which must go on
    // handling messages meanwhile (on Windows as under Wine).
    HRESULT fromHandle = E_FAIL, fromProvider = E_FAIL;
    Element root, slider;
    std::atomic<bool> done{false};
    std::thread client(
        [&]
        {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            HUIANODE node = nullptr;
            fromHandle = uia.nodeFromHandle(hwnd, &node);
            if (SUCCEEDED(fromHandle) && node != nullptr)
            {
                root = readElement(uia, node);
                uia.nodeRelease(node);
            }
            node = nullptr;
            fromProvider = uia.nodeFromProvider(sliderProvider, &node);
            if (SUCCEEDED(fromProvider) && node != nullptr)
            {
                slider = readElement(uia, node);
                uia.nodeRelease(node);
            }
            CoUninitialize();
            done = true;
        });
    const auto finished = pumpUntil([&] { return done.load(); }, 30000.0);
    if (!finished)
    {
        // A test's last resort: the client is stuck inside Wine and would keep the program from ending.
        TerminateThread(reinterpret_cast<HANDLE>(client.native_handle()), 1);
        client.detach();
        sliderProvider->Release();
        FAIL() << "UI Automation's client did not return within 30 s";
    }
    client.join();
    sliderProvider->Release();

    std::cout << "root: \"" << root.name << "\", control type " << root.controlType << "; slider: \""
              << slider.name << "\", control type " << slider.controlType << ", value "
              << (slider.rangeValueStatus == S_OK ? juce::String(slider.rangeValue)
                                                  : juce::String("not read"))
              << std::endl;
    ASSERT_EQ(fromHandle, S_OK) << "UiaNodeFromHandle";
    EXPECT_EQ(root.name, "KOV SELVO");
    EXPECT_EQ(root.controlType, UIA_CustomControlTypeId); // the framework's role for an editor
    ASSERT_EQ(fromProvider, S_OK) << "UiaNodeFromProvider";
    EXPECT_EQ(slider.controlType, UIA_SliderControlTypeId);
    EXPECT_EQ(slider.name, sliderHandler->getTitle());
    // The value comes through the framework's range value provider. Wine 8 reads no pattern's properties.
    if (slider.rangeValueStatus == E_NOTIMPL)
        std::cout << "UiaGetPropertyValue of the range value: E_NOTIMPL (not in this UI Automation)"
                  << std::endl;
    else
    {
        ASSERT_EQ(slider.rangeValueStatus, S_OK) << "no range value";
        EXPECT_DOUBLE_EQ(slider.rangeValue, sliderHandler->getValueInterface()->getCurrentValue());
    }
}
