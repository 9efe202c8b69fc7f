// selvo_lv2_host: a small LV2 host built on lilv, for the tests. It loads one plug-in bundle, provides the
// features JUCE's LV2 plug-ins require (urid:map, options with the block lengths, bufs:boundedBlockLength),
// and drives instances of the plug-in the way an LV2 DAW does:
//
//   --info               what a host reads from the bundle: name, author, ports, settable properties
//                        (label, default, range, unit, named values)
//   --list-presets       the bundle's presets, "URI<TAB>LABEL" a line
//   --state-in FILE.ttl  restores a saved LV2 state (lilv's state:state file)
//   --preset LABEL|URI   loads a preset, as a host's preset menu does
//   --set ID=VALUE       sends the parameter a patch:Set message in its own units (repeatable)
//   --values             prints the values the plug-in announces (its patch:Set messages, as a host's
//                        controls show them) in the block after each step: "values after instantiation:",
//                        then after the state, the preset and the settings above, each "ID=VALUE ..."
//   --get ID|all         then sends a patch:Get for one property or (all) without one, each in a block of its
//                        own, and prints the answer, "answer to get ID: ID=VALUE ..." (repeatable)
//   --state-out DIR      saves the instance's state as an LV2 state bundle (DIR/state.ttl)
//   --out FILE.wav       renders: the state the settings above gave is restored into a fresh instance before
//                        its first block (as a DAW opening a project does), which then runs freewheeling
//                        (offline): 100 ms of silence that is not written, the input, then the tail
//   --idle SECONDS       once the settings above are applied, leaves the instance alone (no calls) for that
//                        long and prints the context switches each of the process's other threads made
//                        meanwhile, "idle-thread ID NAME COUNT" a line: this host has no threads of its own,
//                        so they are the plug-in's
//
// It is plain C++ without JUCE, so that the plug-in's own copy of JUCE is the only one in the process.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "HostFiles.h"
#include "OfflineRender.h"
#include "OptionValues.h"
#include "ThreadTimes.h"
#include "WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
using selvo::hosts::Audio;
using selvo::hosts::writeFloatWav;

constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* lv2Default = "http://lv2plug.in/ns/lv2core#default";
constexpr const char* lv2Minimum = "http://lv2plug.in/ns/lv2core#minimum";
constexpr const char* lv2Maximum = "http://lv2plug.in/ns/lv2core#maximum";
constexpr const char* lv2ScalePoint = "http://lv2plug.in/ns/lv2core#scalePoint";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* unitsUnit = "http://lv2plug.in/ns/extensions/units#unit";

// "s" for http://lv2plug.in/ns/extensions/units#s; "none" stays.
std::string unitName(const std::string& unitUri)
{
    const auto hash = unitUri.find('#');
    return hash == std::string::npos ? unitUri : unitUri.substr(hash + 1);
}

int fail(const std::string& message)
{
    std::cerr << "selvo_lv2_host: " << message << std::endl;
    return 1;
}

//==============================================================================
// urid:map and urid:unmap. Plug-ins may map from any thread; the strings stay where they are, so the
// pointers unmap returns stay valid.
class UridMap
{
public:
    // The C callbacks cannot capture, so they find the object again through the handle. The
    // handles hold its address, so the map has to stay where it is while a plug-in uses it.
    UridMap()
    {
        mapFeatureData.handle = this;
        mapFeatureData.map = [](LV2_URID_Map_Handle h, const char* uri)
        { return static_cast<UridMap*>(h)->map(uri); };
        unmapFeatureData.handle = this;
        unmapFeatureData.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid)
        { return static_cast<UridMap*>(h)->unmap(urid); };
    }

    // Gives a URI the same ID each time it is asked for. IDs start at 1, since LV2 reserves 0: the
    // size is taken after the append, so the first URI gets 1 and the second 2.
    LV2_URID map(const char* uri)
    {
        const std::lock_guard<std::mutex> hold(lock);
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back(uri);
        const auto id = static_cast<LV2_URID>(uris.size());
        ids.emplace(uris.back(), id);
        return id;
    }

    const char* unmap(LV2_URID id)
    {
        const std::lock_guard<std::mutex> hold(lock);
        // IDs are one above the index. Zero and numbers not handed out yet give null.
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeatureData{};
    LV2_URID_Unmap unmapFeatureData{};

private:
    std::mutex lock;
    // A deque does not move its elements when one is appended; a vector could, and short strings
    // keep their characters inside the element.
    std::deque<std::string> uris;
    std::unordered_map<std::string, LV2_URID> ids;
};

//==============================================================================
struct Settings : selvo::hosts::HostSettings
{
    Settings() : HostSettings(2.0) {}

    std::string bundle, preset;
    std::vector<std::pair<std::string, double>> parameters;
    std::vector<std::string> gets;

    void addOptions(selvo::hosts::OptionTable& options)
    {
        addHostOptions(options, 0.1, 600);
        options.required("--bundle", "DIR", bundle);
        options.text("--preset", preset);
        options.texts("--get", gets);
        options.assignments("--set", "ID", parameters);
    }
};

// The world, the plug-in and the features every instance gets.
class Host
{
public:
    Host() : world(lilv_world_new()) {}

    // The nodes belong to the world, so they are freed first. Instances refer to the host and its
    // plug-in, so they have to be gone before this runs.
    ~Host()
    {
        for (auto* node : nodes)
            lilv_node_free(node);
        lilv_world_free(world);
    }

    // Returns an empty string on success, otherwise the message to show. The plug-in pointer is
    // set on success alone; the other methods that use it need a successful load first.
    std::string load(const std::string& bundlePath)
    {
        // A bundle URI must end in a slash: build/a.lv2 becomes build/a.lv2/.
        auto dir = bundlePath;
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        lilv_world_load_bundle(world, keep(lilv_new_file_uri(world, nullptr, dir.c_str())));

        // The world was given this one bundle and no installed ones, so the count is that of the
        // bundle's own plug-ins.
        const auto* plugins = lilv_world_get_all_plugins(world);
        if (lilv_plugins_size(plugins) != 1)
            return "the bundle '" + bundlePath + "' does not hold exactly one plug-in";
        plugin = lilv_plugins_get(plugins, lilv_plugins_begin(plugins));
        return {};
    }

    // Takes over a node the host created and frees it with the host. Nodes that lilv queries
    // return are freed where they are used instead.
    LilvNode* keep(LilvNode* node)
    {
        nodes.push_back(node);
        return node;
    }

    LilvNode* uri(const char* text) { return keep(lilv_new_uri(world, text)); }

    std::string text(const LilvNode* node) const
    {
        if (node == nullptr)
            return "none";
        return lilv_node_is_uri(node) ? lilv_node_as_uri(node) : lilv_node_as_string(node);
    }

    // Copies the text before the node is freed, as the value belongs to this call. A subject
    // without the predicate gives none.
    std::string objectText(const LilvNode* subject, const char* predicate)
    {
        auto* value = lilv_world_get(world, subject, uri(predicate), nullptr);
        const auto result = text(value);
        lilv_node_free(value);
        return result;
    }

    // The plug-in's presets in the order of their URIs (JUCE numbers them by program), as (URI, label).
    std::vector<std::pair<std::string, std::string>> presets()
    {
        std::vector<std::pair<std::string, std::string>> result;
        auto* related = lilv_plugin_get_related(plugin, uri(LV2_PRESETS__Preset));
        LILV_FOREACH(nodes, i, related)
        {
            const auto* preset = lilv_nodes_get(related, i);
            // The preset's label and state can sit in a file of their own that the bundle's
            // manifest only points to. Loading it makes the label below available, and run relies
            // on it when it builds the state from the world.
            lilv_world_load_resource(world, preset);
            result.emplace_back(lilv_node_as_uri(preset), objectText(preset, rdfsLabel));
        }
        lilv_nodes_free(related);
        std::sort(result.begin(), result.end(),
                  [](const auto& a, const auto& b) {
                      // Shorter URIs come first, so a URI ending in 9 sorts before one ending in
                      // 10; comparing text alone would put 10 before 9.
                      return a.first.size() != b.first.size() ? a.first.size() < b.first.size()
                                                              : a.first < b.first;
                  });
        return result;
    }

    // The properties a host may set with patch:Set messages (the plug-in's patch:writable list).
    std::vector<std::string> writableProperties()
    {
        std::vector<std::string> result;
        auto* found =
            lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), uri(LV2_PATCH__writable), nullptr);
        LILV_FOREACH(nodes, i, found)
        result.emplace_back(lilv_node_as_uri(lilv_nodes_get(found, i)));
        lilv_nodes_free(found);
        return result;
    }

    void printInfo()
    {
        std::cout << "uri: " << lilv_node_as_uri(lilv_plugin_get_uri(plugin)) << "\n";
        auto print = [this](const char* what, LilvNode* node)
        {
            std::cout << what << text(node) << "\n";
            lilv_node_free(node);
        };
        print("name: ", lilv_plugin_get_name(plugin));
        print("author: ", lilv_plugin_get_author_name(plugin));
        print("author homepage: ", lilv_plugin_get_author_homepage(plugin));
        print("author email: ", lilv_plugin_get_author_email(plugin));

        auto* required = lilv_plugin_get_required_features(plugin);
        LILV_FOREACH(nodes, i, required)
        std::cout << "required feature: " << text(lilv_nodes_get(required, i)) << "\n";
        lilv_nodes_free(required);

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index(plugin, i);
            std::string kinds;
            auto* classes = lilv_port_get_classes(plugin, port);
            LILV_FOREACH(nodes, c, classes)
            {
                const std::string name = lilv_node_as_uri(lilv_nodes_get(classes, c));
                kinds += (kinds.empty() ? "" : ",") + name.substr(name.find_last_of("#/") + 1);
            }
            std::cout << "port " << i << ": " << lilv_node_as_string(lilv_port_get_symbol(plugin, port))
                      << " (" << kinds << ")\n";
        }

        for (const auto& property : writableProperties())
        {
            auto* node = uri(property.c_str());
            auto* symbol = lilv_world_get_symbol(world, node);
            std::cout << "writable property: " << property << " symbol " << text(symbol) << " label \""
                      << objectText(node, rdfsLabel) << "\" default " << objectText(node, lv2Default)
                      << " range " << objectText(node, lv2Minimum) << " to " << objectText(node, lv2Maximum)
                      << " unit " << unitName(objectText(node, unitsUnit)) << "\n";
            lilv_node_free(symbol);

            // The named values a host offers as a menu, as lilv reads them.
            auto* points = lilv_world_find_nodes(world, node, uri(lv2ScalePoint), nullptr);
            LILV_FOREACH(nodes, p, points)
            {
                const auto* point = lilv_nodes_get(points, p);
                std::cout << "scale point: " << property << " \"" << objectText(point, rdfsLabel) << "\" "
                          << objectText(point, rdfValue) << "\n";
            }
            lilv_nodes_free(points);
        }

        for (const auto& [presetUri, label] : presets())
            std::cout << "preset: " << presetUri << " \"" << label << "\"\n";
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    // Shared by the instances, so that the numeric IDs in a state captured from one mean the same
    // to the other.
    UridMap urids;

private:
    std::vector<LilvNode*> nodes;
};

//==============================================================================
// One running instance with its port buffers.
class Instance
{
public:
    Instance(Host& hostToUse, double rate, int blockSize) : host(hostToUse)
    {
        auto& u = host.urids;
        urid.atomChunk = u.map(LV2_ATOM__Chunk);
        urid.atomSequence = u.map(LV2_ATOM__Sequence);
        urid.atomFloat = u.map(LV2_ATOM__Float);
        urid.atomInt = u.map(LV2_ATOM__Int);
        urid.patchSet = u.map(LV2_PATCH__Set);
        urid.patchGet = u.map(LV2_PATCH__Get);
        urid.atomObject = u.map(LV2_ATOM__Object);
        urid.patchProperty = u.map(LV2_PATCH__property);
        urid.patchValue = u.map(LV2_PATCH__value);
        lv2_atom_forge_init(&forge, &u.mapFeatureData);

        blockLength = blockSize;
        sequenceSize = 1 << 16;
        sampleRateValue = static_cast<float>(rate);
        const auto option = [&](const char* key, uint32_t type, const void* value)
        { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, u.map(key), sizeof(int32_t), type, value}; };
        options = {option(LV2_BUF_SIZE__minBlockLength, urid.atomInt, &minBlockLength),
                   option(LV2_BUF_SIZE__maxBlockLength, urid.atomInt, &blockLength),
                   option(LV2_BUF_SIZE__nominalBlockLength, urid.atomInt, &blockLength),
                   option(LV2_BUF_SIZE__sequenceSize, urid.atomInt, &sequenceSize),
                   option("http://lv2plug.in/ns/ext/parameters#sampleRate", urid.atomFloat, &sampleRateValue),
                   LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};

        mapFeature = {LV2_URID__map, &u.mapFeatureData};
        unmapFeature = {LV2_URID__unmap, &u.unmapFeatureData};
        optionsFeature = {LV2_OPTIONS__options, options.data()};
        boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        features = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

        instance = lilv_plugin_instantiate(host.plugin, rate, features.data());
        if (instance == nullptr)
            return;

        auto* audioClass = host.uri(LV2_CORE__AudioPort);
        auto* controlClass = host.uri(LV2_CORE__ControlPort);
        auto* atomClass = host.uri(LV2_ATOM__AtomPort);
        auto* inputClass = host.uri(LV2_CORE__InputPort);
        auto* freeWheelingDesignation = host.uri(LV2_CORE__freeWheeling);
        auto* minimumSize = host.uri(LV2_RESIZE_PORT__minimumSize);

        const auto numPorts = lilv_plugin_get_num_ports(host.plugin);
        controls.assign(numPorts, 0.0f);
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index(host.plugin, i);
            const bool isInput = lilv_port_is_a(host.plugin, port, inputClass);
            if (lilv_port_is_a(host.plugin, port, audioClass))
            {
                audioBuffers.emplace_back(static_cast<size_t>(blockSize), 0.0f);
                (isInput ? audioInputs : audioOutputs).push_back(audioBuffers.size() - 1);
                lilv_instance_connect_port(instance, i, audioBuffers.back().data());
            }
            else if (lilv_port_is_a(host.plugin, port, controlClass))
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range(host.plugin, port, &defaultValue, nullptr, nullptr);
                controls[i] = defaultValue != nullptr ? lilv_node_as_float(defaultValue) : 0.0f;
                lilv_node_free(defaultValue);
                if (isDesignated(port, freeWheelingDesignation))
                    freeWheelingPort = static_cast<int>(i);
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
            else if (lilv_port_is_a(host.plugin, port, atomClass))
            {
                size_t bytes = 8192;
                if (auto* size = lilv_port_get(host.plugin, port, minimumSize))
                {
                    bytes = std::max(bytes, static_cast<size_t>(lilv_node_as_int(size)));
                    lilv_node_free(size);
                }
                auto& buffer = isInput ? atomIn : atomOut;
                buffer.assign(bytes / sizeof(uint64_t) + 1, 0);
                lilv_instance_connect_port(instance, i, buffer.data());
            }
            else
            {
                lilv_instance_connect_port(instance, i, nullptr);
            }
        }
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    bool valid() const { return instance != nullptr; }

    // Writes the value the plug-in reads through its connected port, so it takes effect with the
    // next run. Without such a port it does nothing.
    void setFreeWheeling(bool on)
    {
        if (freeWheelingPort >= 0)
            controls[static_cast<size_t>(freeWheelingPort)] = on ? 1.0f : 0.0f;
    }

    // Queues a patch:Set of a property (the full URI) for the next block.
    void queueParameter(LV2_URID property, float value) { pendingSets.emplace_back(property, value); }

    // Queues a patch:Get for the next block: of one property, or of all of them for 0.
    void queueGet(LV2_URID property) { pendingGets.push_back(property); }

    // The float patch:Set messages the plug-in wrote in the last block, as (property, value) in its order.
    std::vector<std::pair<LV2_URID, float>> announcedValues() const
    {
        std::vector<std::pair<LV2_URID, float>> result;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(atomOut.data());
        if (atomOut.empty() || sequence->atom.type != urid.atomSequence)
            return result;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != urid.atomObject)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, urid.patchProperty, &property, urid.patchValue, &value, 0);
            if (object->body.otype == urid.patchSet && property != nullptr && value != nullptr &&
                value->type == urid.atomFloat)
                result.emplace_back(reinterpret_cast<const LV2_Atom_URID*>(property)->body,
                                    reinterpret_cast<const LV2_Atom_Float*>(value)->body);
        }
        return result;
    }

    // One block of at most the block size; in and out hold one pointer per channel (mono input feeds
    // every input port).
    void run(const std::vector<const float*>& in, int numFrames, const std::vector<float*>& out)
    {
        for (size_t p = 0; p < audioInputs.size(); ++p)
        {
            auto& buffer = audioBuffers[audioInputs[p]];
            // With one input channel and two ports, min(1, 0) selects channel 0 for the second
            // port as well. No channels at all give silence.
            const float* source = in.empty() ? nullptr : in[std::min(p, in.size() - 1)];
            for (int i = 0; i < numFrames; ++i)
                buffer[static_cast<size_t>(i)] = source != nullptr ? source[i] : 0.0f;
        }

        writeInputEvents();
        auto* output = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
        // Before a run the output buffer is offered as a chunk whose size is the room after the
        // header; the plug-in replaces it with its sequence. A buffer of 8200 bytes offers 8192.
        // It has to be set for each block, because the last run may have overwritten it.
        output->atom.type = urid.atomChunk;
        output->atom.size = static_cast<uint32_t>(atomOut.size() * sizeof(uint64_t) - sizeof(LV2_Atom));

        lilv_instance_run(instance, static_cast<uint32_t>(numFrames));

        for (size_t p = 0; p < audioOutputs.size() && p < out.size(); ++p)
            std::copy_n(audioBuffers[audioOutputs[p]].data(), numFrames, out[p]);
    }

    void runSilence(int numFrames)
    {
        std::vector<float> scratch(static_cast<size_t>(numFrames));
        std::vector<float*> out(audioOutputs.size(), scratch.data());
        run({}, numFrames, out);
    }

    const LilvPlugin* plugin() const { return host.plugin; }
    LilvInstance* handle() const { return instance; }
    const LV2_Feature* const* featureList() const { return features.data(); }
    size_t numOutputs() const { return audioOutputs.size(); }

private:
    bool isDesignated(const LilvPort* port, const LilvNode* designation)
    {
        auto* designated = lilv_port_get(host.plugin, port, host.uri(LV2_CORE__designation));
        const bool result = designated != nullptr && lilv_node_equals(designated, designation);
        lilv_node_free(designated);
        return result;
    }

    void writeInputEvents()
    {
        if (atomIn.empty())
            return;
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()),
                                  atomIn.size() * sizeof(uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& [property, value] : pendingSets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, urid.patchSet);
            lv2_atom_forge_key(&forge, urid.patchProperty);
            lv2_atom_forge_urid(&forge, property);
            lv2_atom_forge_key(&forge, urid.patchValue);
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        for (const auto property : pendingGets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, urid.patchGet);
            if (property != 0)
            {
                lv2_atom_forge_key(&forge, urid.patchProperty);
                lv2_atom_forge_urid(&forge, property);
            }
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        pendingSets.clear();
        pendingGets.clear();
    }

    Host& host;
    LilvInstance* instance = nullptr;

    struct
    {
        LV2_URID atomChunk, atomSequence, atomFloat, atomInt, atomObject, patchSet, patchGet, patchProperty,
            patchValue;
    } urid{};
    LV2_Atom_Forge forge{};

    int32_t minBlockLength = 1, blockLength = 0, sequenceSize = 0;
    float sampleRateValue = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> features;

    std::vector<std::vector<float>> audioBuffers;
    std::vector<size_t> audioInputs, audioOutputs;
    std::vector<float> controls;
    int freeWheelingPort = -1;
    std::vector<uint64_t> atomIn, atomOut;
    std::vector<std::pair<LV2_URID, float>> pendingSets;
    std::vector<LV2_URID> pendingGets;
};

//==============================================================================
// lilv asks for and restores the values of input control ports; the designated ones (freewheeling,
// enabled) belong to the host and are not part of a state.
const void* noPortValue(const char*, void*, uint32_t* size, uint32_t* type)
{
    *size = 0;
    *type = 0;
    return nullptr;
}

void ignorePortValue(const char*, void*, const void*, uint32_t, uint32_t) {}

using StatePtr = std::unique_ptr<LilvState, decltype(&lilv_state_free)>;

// The result is null if lilv cannot build the state. It holds IDs from the host's map, so it can
// be restored into another instance of the same host. The four null arguments are directories for
// files, which are not offered here.
StatePtr captureState(Instance& instance, Host& host)
{
    return StatePtr(
        lilv_state_new_from_instance(instance.plugin(), instance.handle(), &host.urids.mapFeatureData,
                                     nullptr, nullptr, nullptr, nullptr, noPortValue, nullptr,
                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, instance.featureList()),
        &lilv_state_free);
}

// Hands the plug-in its stored properties; port values in the state go to ignorePortValue and are
// dropped, so the controls keep what this host put there.
void restoreState(const LilvState* state, Instance& instance)
{
    lilv_state_restore(state, instance.handle(), ignorePortValue, nullptr, 0, instance.featureList());
}

std::string findProperty(Host& host, const std::string& id)
{
    for (const auto& property : host.writableProperties())
    {
        // A URI ending in :mix or #mix matches mix. Without a separator npos + 1 is 0, so the
        // whole text is compared.
        const auto separator = property.find_last_of(":/#");
        if (property.substr(separator + 1) == id || property == id)
            return property;
    }
    return {};
}

// Runs one block and prints the values the plug-in wrote in it, "<heading>: ID=VALUE ...".
void printAnnouncedValues(Instance& instance, Host& host, int blockSize, const std::string& heading)
{
    instance.runSilence(blockSize);
    std::cout << heading << ":";
    for (const auto& [property, value] : instance.announcedValues())
    {
        const std::string uri = host.urids.unmap(property);
        std::cout << " " << uri.substr(uri.find_last_of(":/#") + 1) << "=" << value;
    }
    std::cout << "\n" << std::flush;
}

// Sleeps, then prints what every other thread did meanwhile (see --idle).
void reportIdleWakeups(double seconds)
{
    // The work the settings started (a new response) is over by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto before = selvo::hosts::threadTimes();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto self = selvo::hosts::currentThreadId();
    for (const auto& [id, spent] : selvo::hosts::threadTimesSince(before, selvo::hosts::threadTimes()))
        if (id != self)
            std::cout << "idle-thread " << id << " " << spent.name << " "
                      << spent.voluntarySwitches + spent.involuntarySwitches << "\n";
    std::cout << std::flush;
}

// Renders input (or nothing) plus the tail through instance, freewheeling.
Audio render(Instance& instance, const Audio& input, const Settings& settings)
{
    instance.setFreeWheeling(true);
    return selvo::hosts::renderOffline(
        input, instance.numOutputs(), {settings.sampleRate, settings.blockSize, settings.tailSeconds},
        [&](int frames, const std::vector<const float*>& in, const std::vector<float*>& out)
        { instance.run(in, frames, out); });
}

int run(const Settings& settings)
{
    Host host;
    if (const auto error = host.load(settings.bundle); !error.empty())
        return fail(error);

    if (settings.info)
        host.printInfo();
    if (settings.listPresets)
        for (const auto& [presetUri, label] : host.presets())
            std::cout << presetUri << "\t" << label << "\n";
    std::cout << std::flush;

    const bool wantsInstance = !settings.stateOut.empty() || !settings.output.empty() ||
                               settings.idleSeconds > 0 || settings.printValues || !settings.gets.empty();
    if (!wantsInstance)
        return 0;

    std::string inputError;
    const auto input = selvo::hosts::readInput(settings.input, settings.sampleRate, inputError);
    if (!input)
        return fail(inputError);

    Instance first(host, settings.sampleRate, settings.blockSize);
    if (!first.valid())
        return fail("the plug-in could not be instantiated");
    // With --values, a block after each step below shows what the plug-in told the host.
    const auto announced = [&](const char* step)
    {
        if (settings.printValues)
            printAnnouncedValues(first, host, settings.blockSize, std::string("values after ") + step);
    };
    announced("instantiation");

    // State first, then the preset, then single parameters, so that each can refine the one before.
    if (!settings.stateIn.empty())
    {
        StatePtr state(lilv_state_new_from_file(host.world, &host.urids.mapFeatureData, nullptr,
                                                settings.stateIn.c_str()),
                       &lilv_state_free);
        if (state == nullptr)
            return fail("cannot read the state '" + settings.stateIn + "'");
        restoreState(state.get(), first);
        announced("state");
    }

    if (!settings.preset.empty())
    {
        std::string presetUri;
        for (const auto& [uri, label] : host.presets())
            if (label == settings.preset || uri == settings.preset)
                presetUri = uri;
        if (presetUri.empty())
            return fail("no preset '" + settings.preset + "'");
        StatePtr state(
            lilv_state_new_from_world(host.world, &host.urids.mapFeatureData, host.uri(presetUri.c_str())),
            &lilv_state_free);
        if (state == nullptr)
            return fail("the preset '" + presetUri + "' holds no state");
        restoreState(state.get(), first);
        announced("preset");
    }

    for (const auto& [id, value] : settings.parameters)
    {
        const auto property = findProperty(host, id);
        if (property.empty())
            return fail("the plug-in has no writable property '" + id + "'");
        first.queueParameter(host.urids.map(property.c_str()), static_cast<float>(value));
    }
    if (settings.printValues)
        announced("settings");
    else
        first.runSilence(settings.blockSize);
    for (const auto& id : settings.gets)
    {
        const auto property = id == "all" ? std::string() : findProperty(host, id);
        if (id != "all" && property.empty())
            return fail("the plug-in has no property '" + id + "'");
        first.queueGet(property.empty() ? 0 : host.urids.map(property.c_str()));
        printAnnouncedValues(first, host, settings.blockSize, "answer to get " + id);
    }
    if (settings.idleSeconds > 0)
        reportIdleWakeups(settings.idleSeconds);

    auto state = captureState(first, host);
    if (state == nullptr)
        return fail("the plug-in's state could not be saved");

    if (!settings.stateOut.empty())
    {
        if (lilv_state_save(host.world, &host.urids.mapFeatureData, &host.urids.unmapFeatureData, state.get(),
                            nullptr, settings.stateOut.c_str(), "state.ttl") != 0)
            return fail("cannot save the state in '" + settings.stateOut + "'");
    }

    if (!settings.output.empty())
    {
        Instance renderer(host, settings.sampleRate, settings.blockSize);
        if (!renderer.valid())
            return fail("the plug-in could not be instantiated");
        restoreState(state.get(), renderer);
        const auto output = render(renderer, *input, settings);
        if (!writeFloatWav(settings.output, output))
            return fail("cannot write '" + settings.output + "'");
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return selvo::hosts::runHost<Settings>(argc, argv, run, fail);
}
