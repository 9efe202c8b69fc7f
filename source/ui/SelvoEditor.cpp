#include "ui/SelvoEditor.h"

#include "plugin/FactoryPresets.h"
#include "plugin/ImpulseResponseRules.h"
#include "plugin/ParameterText.h"
#include "ui/EditorGeometry.h"
#include "ui/ImpulseResponseDrop.h"
#include "ui/Palette.h"

namespace kov::ui
{
SelvoEditor::SelvoEditor(selvo::SelvoProcessor& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit), processorRef(processorToEdit),
      loadButton(juce::String::fromUTF8("LOAD IR\xe2\x80\xa6")),
      inMeter(processorToEdit.getMeterLevels(), selvo::MeterKind::input, "IN"),
      outMeter(processorToEdit.getMeterLevels(), selvo::MeterKind::output, "OUT"),
      sourcePanel([this] { return processorRef.getImpulseResponseSource().getDescription(); })
{
    using namespace selvo;

    setLookAndFeel(&lookAndFeel);

    auto& state = processorRef.getParameterTree();
    decayKnob = std::make_unique<LabeledKnob>(state, ParamID::decay, "DECAY");
    toneKnob = std::make_unique<LabeledKnob>(state, ParamID::tone, "TONE");
    predelayKnob = std::make_unique<LabeledKnob>(state, ParamID::predelay, "PRE-DELAY");
    widthKnob = std::make_unique<LabeledKnob>(state, ParamID::width, "WIDTH");
    mixKnob = std::make_unique<LabeledKnob>(state, ParamID::mix, "MIX");
    for (auto* knob : {decayKnob.get(), toneKnob.get(), predelayKnob.get(), widthKnob.get(), mixKnob.get()})
        addAndMakeVisible(*knob);

    addAndMakeVisible(presetBox);
    refreshPresetList();
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        if (id >= 1)
            processorRef.setCurrentProgram(id - 1);
    };

    // The items exist before the attachment, and the handler comes after it, so opening the editor runs no
    // handler. The current character is selected here as well: a host may build the editor on a thread
    // other than JUCE's message thread (Linux VST 3 hosts do), and then the attachment's first update
    // arrives later, on the message thread, after the handler is in place. Finding its item already
    // selected, it changes nothing; without this it would notify the handler, which would throw away an
    // impulse-response file in use.
    addAndMakeVisible(characterBox);
    if (auto* character = dynamic_cast<juce::AudioParameterChoice*>(state.getParameter(ParamID::character)))
    {
        characterBox.addItemList(character->choices, 1);
        characterBox.setSelectedItemIndex(character->getIndex(), juce::dontSendNotification);
    }
    characterAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        state, ParamID::character, characterBox);
    characterBox.onChange = [this]
    {
        // A synthetic source rebuilds by itself when "character" moves; a file has to give way.
        auto& source = processorRef.getImpulseResponseSource();
        if (source.isFromFile())
            source.useSynthetic();
    };

    bypassButton.setClickingTogglesState(true);
    addAndMakeVisible(bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        state, ParamID::bypass, bypassButton);

    addAndMakeVisible(loadButton);
    loadButton.onClick = [this] { openFileChooser(); };

    addAndMakeVisible(synthButton);
    synthButton.onClick = [this] { processorRef.getImpulseResponseSource().useSynthetic(); };

    addAndMakeVisible(inMeter);
    addAndMakeVisible(outMeter);
    addAndMakeVisible(sourcePanel);

    applyAccessibility();

    processorRef.addProgramListener(this);

    startTimer(66);

    setSize(editorWidth, editorHeight);
}

SelvoEditor::~SelvoEditor()
{
    stopTimer();
    processorRef.removeProgramListener(this);
    cancelPendingUpdate();
    setLookAndFeel(nullptr);
}

juce::Component& SelvoEditor::getControl(EditorControl control)
{
    switch (control)
    {
        case EditorControl::characterBox:
            return characterBox;
        case EditorControl::presetBox:
            return presetBox;
        case EditorControl::bypassButton:
            return bypassButton;
        case EditorControl::decayKnob:
            return decayKnob->getSlider();
        case EditorControl::toneKnob:
            return toneKnob->getSlider();
        case EditorControl::predelayKnob:
            return predelayKnob->getSlider();
        case EditorControl::widthKnob:
            return widthKnob->getSlider();
        case EditorControl::mixKnob:
            return mixKnob->getSlider();
        case EditorControl::sourcePanel:
            return sourcePanel;
        case EditorControl::loadButton:
            return loadButton;
        case EditorControl::synthButton:
            return synthButton;
        case EditorControl::inMeter:
            return inMeter;
        case EditorControl::outMeter:
            return outMeter;
    }
    jassertfalse;
    return sourcePanel;
}

// Titles and descriptions go on the controls; the focus order goes on the editor's own children (a knob's
// slider sits inside its LabeledKnob), since JUCE orders the focus one level of children at a time.
void SelvoEditor::applyAccessibility()
{
    setTitle(processorRef.getName());
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    for (const auto control : editorReadingOrder)
    {
        auto& component = getControl(control);
        const auto text = accessibleText(control);
        component.setTitle(text.title);
        component.setDescription(text.description);

        auto* placed = &component;
        while (placed->getParentComponent() != nullptr && placed->getParentComponent() != this)
            placed = placed->getParentComponent();
        placed->setExplicitFocusOrder(focusOrder(control));
    }
}

void SelvoEditor::refreshPresetList()
{
    presetBox.clear(juce::dontSendNotification);
    int itemId = 1;
    for (const auto& preset : selvo::getFactoryPresets())
        presetBox.addItem(preset.name, itemId++);
    showCurrentProgram();
}

void SelvoEditor::showCurrentProgram()
{
    presetBox.setSelectedId(processorRef.getCurrentProgram() + 1, juce::dontSendNotification);
}

void SelvoEditor::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    if (!details.programChanged)
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
        showCurrentProgram();
    else
        triggerAsyncUpdate();
}

void SelvoEditor::handleAsyncUpdate()
{
    showCurrentProgram();
}

void SelvoEditor::openFileChooser()
{
    // Replacing the chooser destroys the previous one together with its pending callback.
    fileChooser = std::make_unique<juce::FileChooser>("Load an impulse response", juce::File(),
                                                      selvo::offeredImpulseFilePatterns(), true);
    fileChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [this](const juce::FileChooser& chooser) { impulseResponseFileChosen(chooser.getResult()); });
}

void SelvoEditor::impulseResponseFileChosen(const juce::File& result)
{
    // A cancelled dialog gives no file; one that does not decode is refused by the source, which keeps the
    // current response.
    if (result != juce::File())
        processorRef.getImpulseResponseSource().loadFile(result);
}

bool SelvoEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return impulseResponseFileFromDrag(files) != juce::File();
}

void SelvoEditor::fileDragEnter(const juce::StringArray&, int, int)
{
    // Only called after isInterestedInFileDrag accepted the drag.
    showingFileDrop = true;
    repaint();
}

void SelvoEditor::fileDragExit(const juce::StringArray&)
{
    showingFileDrop = false;
    repaint();
}

void SelvoEditor::filesDropped(const juce::StringArray& files, int, int)
{
    showingFileDrop = false;
    repaint();

    // The same operation as a file picked with "LOAD IR…": a file that does not decode is refused by the
    // source, so that the current impulse response stays.
    const auto file = impulseResponseFileFromDrag(files);
    if (file != juce::File())
        processorRef.getImpulseResponseSource().loadFile(file);
}

void SelvoEditor::timerCallback()
{
    sourcePanel.refresh();
    repaint();
}

void SelvoEditor::resized()
{
    const auto layout = layoutEditor(getLocalBounds());
    bypassButton.setBounds(layout.bypassButton);
    presetBox.setBounds(layout.presetBox);
    characterBox.setBounds(layout.characterBox);
    inMeter.setBounds(layout.inMeter);
    outMeter.setBounds(layout.outMeter);
    decayKnob->setBounds(layout.decayKnob);
    toneKnob->setBounds(layout.toneKnob);
    predelayKnob->setBounds(layout.predelayKnob);
    widthKnob->setBounds(layout.widthKnob);
    mixKnob->setBounds(layout.mixKnob);
    loadButton.setBounds(layout.loadButton);
    synthButton.setBounds(layout.synthButton);
    irSourceArea = layout.irSourceArea;
    sourcePanel.setBounds(irSourceArea);
}

void SelvoEditor::paint(juce::Graphics& g)
{
    const auto& p = palette();
    const auto width = static_cast<float>(getWidth());

    g.fillAll(p.background);

    const juce::ColourGradient glow(p.teal.withAlpha(static_cast<juce::uint8>(0x1f)), width * 0.5f, 150.0f,
                                    p.background.withAlpha(static_cast<juce::uint8>(0)), width * 0.5f, 360.0f,
                                    true);
    g.setGradientFill(glow);
    g.fillRect(getLocalBounds());

    const auto layout = layoutEditor(getLocalBounds());

    g.setColour(p.accent);
    g.setFont(monoFont(p.smallFontSize + 1.0f));
    g.drawText("KOV", layout.kovText, juce::Justification::left, true);

    g.setColour(p.text);
    g.setFont(uiFont(p.titleFontSize, juce::Font::bold));
    g.drawText("SELVO", layout.selvoText, juce::Justification::left, true);

    g.setColour(p.textDim);
    g.setFont(uiFont(p.smallFontSize + 1.0f, juce::Font::plain));
    g.drawText("Convolution reverb - IR", layout.taglineText, juce::Justification::left, true);

    g.setColour(p.panel);
    g.fillRoundedRectangle(irSourceArea.toFloat(), p.cornerRadius);

    const auto panel = layoutSourcePanel(irSourceArea);
    g.setColour(p.textDim);
    g.setFont(monoFont(p.smallFontSize));
    g.drawText("IR SOURCE", panel.caption, juce::Justification::centredLeft, true);

    const auto& source = processorRef.getImpulseResponseSource();
    g.setColour(source.isFromFile() ? p.tealLight : p.text);
    g.setFont(monoFont(15.0f));
    g.drawText(source.getDescription(), panel.sourceLine, juce::Justification::centredLeft, true);

    if (showingFileDrop)
    {
        g.setColour(p.accent);
        g.drawRect(getLocalBounds(), 2);
        g.drawRoundedRectangle(irSourceArea.toFloat().reduced(1.0f), p.cornerRadius, 2.0f);
    }
}
} // namespace kov::ui
