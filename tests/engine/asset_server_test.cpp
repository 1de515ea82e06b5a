// The asset server: load states, one load per file, paths that would leave
// the root, images with their settings, shaders and run-time assets.
#include "engine/asset/asset_server.hpp"

#include "gltf_fixture.hpp"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// Gives each test a directory named after the test, holding one valid rig. The tests rely on that
// file having one scene and three animations, the third called Cubic. A failed ASSERT in SetUp
// makes gtest skip the test body, so no test goes on without the file.
struct ServerTest : ::testing::Test {
    std::filesystem::path root;
    void SetUp() override {
        root = fixture::fresh_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto rig = fixture::two_bone_rig();
        ASSERT_TRUE(rig.write(root / "models" / "rig.glb"));
    }
};

}  // namespace

TEST_F(ServerTest, LoadStatesOfMissingTruncatedAndGoodFiles) {
    const auto good = fixture::read_bytes(root / "models" / "rig.glb");
    // Half of the file still begins with a proper GLB header, but the length it states is more
    // than what is there.
    fixture::write_bytes(root / "models" / "cut.glb",
                         std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2));
    // Exists but has no content, which is a different failure from a file that cannot be found.
    fixture::write_bytes(root / "models" / "empty.glb", {});

    AssetServer server(root);
    struct Case {
        const char* path;
        LoadState expected;
    };
    const Case cases[] = {
        {"models/missing.glb#Scene0", LoadState::Failed},
        {"models/cut.glb#Scene0", LoadState::Failed},
        {"models/empty.glb#Scene0", LoadState::Failed},
        {"models/rig.glb#Scene0", LoadState::Loaded},
    };
    std::vector<Handle<Scene>> handles;
    // Handles are pushed in the order of the cases, so the same index serves both arrays in the
    // second loop. Even the missing file reports Loading first; its failure shows only once the
    // load has been worked through.
    for (const Case& c : cases) {
        handles.push_back(server.load<Scene>(c.path));
        // The handle exists at once; its asset arrives at a frame boundary.
        EXPECT_EQ(handles.back().load_state(), LoadState::Loading) << c.path;
        EXPECT_EQ(handles.back().get(), nullptr);
    }
    // Blocks until the pending loads are settled; the states checked after this point are final.
    ASSERT_TRUE(server.wait_for_idle());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(server.load_state(handles[i]), cases[i].expected) << cases[i].path;
        // A failed load must leave get() null, so code holding a handle can tell from the pointer
        // alone that there is nothing to use.
        EXPECT_EQ(handles[i].get() != nullptr, cases[i].expected == LoadState::Loaded) << cases[i].path;
    }
    EXPECT_EQ(handles[3]->roots.size(), 1u);
    // A default handle stands for no request, which is reported as NotLoaded and not as a failure.
    EXPECT_EQ(Handle<Scene>().load_state(), LoadState::NotLoaded);
}

TEST_F(ServerTest, OneReadPerFileWhateverIsAskedOfIt) {
    AssetServer server(root);
    const auto a = server.load<Scene>("models/rig.glb#Scene0");
    // The "./" step drops out when the path is normalized, so this has to be the same load as the
    // one above.
    const auto b = server.load<Scene>("models/./rig.glb#Scene0");
    const auto clip0 = server.load<AnimationClip>("models/rig.glb#Animation0");
    const auto clip2 = server.load<AnimationClip>("models/rig.glb#Animation2");
    const auto doc = server.load<Gltf>("models/rig.glb");
    // Compared before anything has arrived, so equality cannot depend on the loaded contents.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(doc == server.load<Gltf>("models/rig.glb"));
    ASSERT_TRUE(server.wait_for_idle());
    // Six requests for one scene, two clips and the document itself have to share a single read.
    EXPECT_EQ(server.file_reads(), 1u);
    EXPECT_TRUE(a.is_loaded() && clip0.is_loaded() && clip2.is_loaded() && doc.is_loaded());
    // Labels count from 0, so Animation2 is the third clip.
    EXPECT_EQ(clip2->name, "Cubic");
    // The labelled parts are the document's own.
    EXPECT_EQ(a.get(), doc->scenes[0].get());
    EXPECT_TRUE(doc->animations[0] == clip0);
    // A part asked for after the file arrived is there at once, without a read.
    const auto clip1 = server.load<AnimationClip>("models/rig.glb#Animation1");
    // Checked without another wait_for_idle(), since the parsed document is already in memory.
    EXPECT_TRUE(clip1.is_loaded());
    EXPECT_TRUE(clip1 == doc->animations[1]);
    EXPECT_EQ(clip1.path(), "models/rig.glb#Animation1");
    EXPECT_EQ(server.file_reads(), 1u);
}

TEST_F(ServerTest, PathsOutsideTheRootAreRefusedWithoutARead) {
    fixture::write_bytes(root.parent_path() / "outside.glb", fixture::read_bytes(root / "models" / "rig.glb"));
    // The server's root is the models directory, one level below the fixture's root, so a single
    // parent step already leaves it.
    AssetServer server(root / "models");
    const std::string outside = (root.parent_path() / "outside.glb").string();
    // Covers absolute paths, parent steps, backslashes as separators, a drive letter, a network
    // share and a label with no file. In "rig.glb/../../outside.glb" the first parent step only
    // cancels rig.glb and the second climbs out, so looking at the start of the path is not
    // enough.
    const std::string cases[] = {
        outside + "#Scene0",
        "../outside.glb#Scene0",
        "rig.glb/../../outside.glb#Scene0",
        "..\\outside.glb#Scene0",
        "C:/outside.glb#Scene0",
        "\\\\server\\share\\x.glb#Scene0",
        "#Scene0",
        "",
    };
    for (const std::string& p : cases) {
        const auto h = server.load<Scene>(p);
        // Failed at once, with no wait: the path is judged by its text. A path that is merely
        // missing starts as Loading instead.
        EXPECT_EQ(h.load_state(), LoadState::Failed) << p;
    }
    // The same rule has to hold for other asset types, not just for parts of a glTF document.
    EXPECT_EQ(server.load<Image>("../outside.png").load_state(), LoadState::Failed);
    EXPECT_EQ(server.load<Shader>("/etc/passwd").load_state(), LoadState::Failed);
    ASSERT_TRUE(server.wait_for_idle());
    // Shows that the refusals came before any file was opened, and not from a failed read.
    EXPECT_EQ(server.file_reads(), 0u);

    // Backslashes become slashes and "." steps vanish; doubled and trailing slashes are dropped in
    // the next check. Different spellings of a path can then share one load.
    EXPECT_EQ(AssetServer::normalize_path("a\\b/./c"), "a/b/c");
    EXPECT_EQ(AssetServer::normalize_path("a//b/"), "a/b");
    // The explicit length keeps the zero byte inside the string. Built from the literal alone it
    // would end after "a" and be a valid path.
    EXPECT_FALSE(AssetServer::normalize_path(std::string("a\0b", 3)));
}

TEST_F(ServerTest, BadLabelsFailTheirHandleOnly) {
    AssetServer server(root);
    // The first four requests do not fit their type: a scene without a label, a mesh label for a
    // scene, a signed index, and a label on a whole document. None of that needs the file, so they
    // are Failed immediately.
    const auto no_label = server.load<Scene>("models/rig.glb");
    const auto wrong = server.load<Scene>("models/rig.glb#Mesh0");
    const auto signed_index = server.load<AnimationClip>("models/rig.glb#Animation-1");
    const auto labelled_doc = server.load<Gltf>("models/rig.glb#Scene0");
    EXPECT_EQ(no_label.load_state(), LoadState::Failed);
    EXPECT_EQ(wrong.load_state(), LoadState::Failed);
    EXPECT_EQ(signed_index.load_state(), LoadState::Failed);
    EXPECT_EQ(labelled_doc.load_state(), LoadState::Failed);
    // These labels are well formed. Whether Scene1 or Animation3 exists is known only after the
    // file is parsed, so their state is checked after the wait.
    const auto missing_scene = server.load<Scene>("models/rig.glb#Scene1");
    const auto missing_clip = server.load<AnimationClip>("models/rig.glb#Animation3");
    const auto good = server.load<AnimationClip>("models/rig.glb#Animation2");
    ASSERT_TRUE(server.wait_for_idle());
    EXPECT_EQ(missing_scene.load_state(), LoadState::Failed);
    EXPECT_EQ(missing_clip.load_state(), LoadState::Failed);
    // Comes from the same file as the failed handles, so one bad label must not spoil the document
    // for the others.
    EXPECT_EQ(good.load_state(), LoadState::Loaded);
}

TEST_F(ServerTest, ReferencedFilesStayInsideTheRoot) {
    auto rig = fixture::two_bone_rig();
    tinygltf::TinyGLTF writer;
    // With a uri set and buffer embedding off in the call below, the writer puts the binary data
    // in a separate rig.bin beside the document.
    rig.model.buffers[0].uri = "rig.bin";
    ASSERT_TRUE(
        writer.WriteGltfSceneToFile(&rig.model, (root / "models" / "inside.gltf").string(), true, false, false, false));
    // The same document pointing at a copy of its buffer above the root.
    std::filesystem::copy_file(root / "models" / "rig.bin", root.parent_path() / "secret.bin",
                               std::filesystem::copy_options::overwrite_existing);
    // Copies of the document that name the buffer above the root, plainly and percent-encoded.
    const auto text = fixture::read_bytes(root / "models" / "inside.gltf");
    const std::string json(text.begin(), text.end());
    // The quotes are part of the search so that the whole JSON string is matched and replaced.
    const auto at = json.find("\"rig.bin\"");
    ASSERT_NE(at, std::string::npos);
    int n = 0;
    // %2e is an encoded dot, so both forms lead to the same file once decoded. The check has to
    // look at the decoded path.
    for (const char* uri : {"\"../../secret.bin\"", "\"%2e%2e/%2e%2e/secret.bin\""}) {
        std::string spoiled = json;
        // 9 is the length of "rig.bin" with its two quotes. Each copy starts from the unchanged
        // json, so the offset stays right.
        spoiled.replace(at, 9, uri);
        fixture::write_bytes(root / "models" / ("escape" + std::to_string(++n) + ".gltf"),
                             std::vector<unsigned char>(spoiled.begin(), spoiled.end()));
    }
    AssetServer server(root);
    // The control case: a buffer beside its document must load, so external buffers are not
    // refused as such.
    const auto inside = server.load<Scene>("models/inside.gltf#Scene0");
    const auto escape1 = server.load<Scene>("models/escape1.gltf#Scene0");
    const auto escape2 = server.load<Scene>("models/escape2.gltf#Scene0");
    ASSERT_TRUE(server.wait_for_idle());
    EXPECT_EQ(inside.load_state(), LoadState::Loaded);
    EXPECT_EQ(escape1.load_state(), LoadState::Failed);
    EXPECT_EQ(escape2.load_state(), LoadState::Failed);
}

TEST_F(ServerTest, ImagesWithSettingsShadersAndAbsurdSizes) {
    std::vector<std::uint8_t> px;
    // Four RGBA pixels with red at 0, 60, 120 and 180. As they all differ, a flipped or reordered
    // image would not equal px.
    for (int i = 0; i < 4; ++i) px.insert(px.end(), {static_cast<std::uint8_t>(60 * i), 10, 20, 255});
    std::filesystem::create_directories(root / "textures");
    ASSERT_TRUE(save_png(root / "textures" / "water.png", {2, 2}, px));
    // PNGs whose headers claim absurd sizes: 100000 × 100000, and 17000 × 2
    // (wider than any texture we accept).
    const auto good_png = fixture::read_bytes(root / "textures" / "water.png");
    // A PNG has 8 signature bytes, then 4 for the chunk length and 4 for its type, so width starts
    // at byte 16 and height ends at byte 23. The size check keeps the writes below inside the
    // buffer.
    ASSERT_GT(good_png.size(), 24u);
    const auto with_size = [&](std::uint32_t w, std::uint32_t h) {
        auto bytes = good_png;
        for (auto [at, v] : {std::pair{16u, w}, std::pair{20u, h}}) {  // IHDR, big-endian
            // Writes the highest byte first: 17000 is 0x4268 and becomes 00 00 42 68.
            for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        }
        return bytes;
    };
    // As RGBA this would take 40,000,000,000 bytes. The wide image would need just 136,000, so
    // that case is about the length of one side and not the total.
    fixture::write_bytes(root / "textures" / "huge.png", with_size(100000, 100000));
    fixture::write_bytes(root / "textures" / "wide.png", with_size(17000, 2));
    fixture::write_bytes(root / "shaders" / "water.glsl", {'v', 'o', 'i', 'd'});

    AssetServer server(root);
    const auto plain = server.load<Image>("textures/water.png");
    ImageSamplerDescriptor repeat;
    repeat.address_mode_u = repeat.address_mode_v = ImageAddressMode::Repeat;
    repeat.mag_filter = repeat.min_filter = repeat.mipmap_filter = ImageFilterMode::Nearest;
    const auto repeating =
        server.load_with_settings<Image>("textures/water.png", [&](ImageLoaderSettings& s) { s.sampler = repeat; });
    // The first setting selects the colour space: false gives Rgba8Linear below, while the plain
    // load gives Rgba8Srgb.
    const auto linear = server.load_with_settings("textures/water.png", ImageLoaderSettings{false, std::nullopt});
    // Settings filled in by a callback and settings passed whole must lead to the same load when
    // their values agree.
    EXPECT_TRUE(repeating == server.load_with_settings("textures/water.png", ImageLoaderSettings{true, repeat}));
    // One path with different samplers is two images, so the settings are part of what identifies
    // a load.
    EXPECT_FALSE(plain == repeating);
    const auto huge_h = server.load<Image>("textures/huge.png");
    const auto wide_h = server.load<Image>("textures/wide.png");
    const auto shader = server.load<Shader>("shaders/water.glsl");
    ASSERT_TRUE(server.wait_for_idle());

    ASSERT_TRUE(plain.is_loaded() && repeating.is_loaded() && linear.is_loaded());
    EXPECT_EQ(plain->size, glm::uvec2(2, 2));
    // PNG is lossless, so the bytes must come back exactly as saved.
    EXPECT_EQ(plain->data, px);
    EXPECT_EQ(plain->format, ImageFormat::Rgba8Srgb);
    EXPECT_EQ(plain->sampler, ImageSampler{});  // the application default
    EXPECT_EQ(linear->format, ImageFormat::Rgba8Linear);
    EXPECT_EQ(repeating->sampler.address_mode_u, ImageAddressMode::Repeat);
    EXPECT_EQ(repeating->sampler.address_mode_v, ImageAddressMode::Repeat);
    EXPECT_EQ(repeating->sampler.mag_filter, ImageFilterMode::Nearest);
    EXPECT_EQ(huge_h.load_state(), LoadState::Failed);
    EXPECT_EQ(wide_h.load_state(), LoadState::Failed);
    ASSERT_TRUE(shader.is_loaded());
    EXPECT_EQ(shader->source, "void");
}

// A per-load sampler reaches the loaded image whole, and loads that differ in
// any one setting are different images (each keeping its own).
TEST_F(ServerTest, LoadedImageKeepsEverySamplerSetting) {
    std::filesystem::create_directories(root / "textures");
    ASSERT_TRUE(save_png(root / "textures" / "wood.png", {1, 1}, {1, 2, 3, 255}));
    // Picks a sampler unlike the default; the check below guards that. With equal values, a loader
    // that ignored its settings could pass unnoticed.
    ImageSamplerDescriptor base;
    base.address_mode_u = ImageAddressMode::MirrorRepeat;
    base.address_mode_v = ImageAddressMode::ClampToBorder;
    base.address_mode_w = ImageAddressMode::Repeat;
    base.mag_filter = ImageFilterMode::Nearest;
    base.min_filter = ImageFilterMode::Linear;
    base.mipmap_filter = ImageFilterMode::Nearest;
    base.lod_min_clamp = 1.5f;
    base.lod_max_clamp = 7.25f;
    base.anisotropy_clamp = 8;
    base.mipmaps = true;
    ASSERT_NE(base, ImageSamplerDescriptor{});

    struct Case {
        const char* changed;
        void (*change)(ImageSamplerDescriptor&);
    };
    // "none" has to stay first, because the other loads are compared with entry 0. Each further
    // row moves a single field to a value that base does not have. The clamp values are exact in
    // binary, so comparing them with == is sound.
    const Case cases[] = {
        {"none", [](ImageSamplerDescriptor&) {}},
        {"address_mode_u", [](ImageSamplerDescriptor& d) { d.address_mode_u = ImageAddressMode::Repeat; }},
        {"address_mode_v", [](ImageSamplerDescriptor& d) { d.address_mode_v = ImageAddressMode::ClampToEdge; }},
        {"address_mode_w", [](ImageSamplerDescriptor& d) { d.address_mode_w = ImageAddressMode::MirrorRepeat; }},
        {"mag_filter", [](ImageSamplerDescriptor& d) { d.mag_filter = ImageFilterMode::Linear; }},
        {"min_filter", [](ImageSamplerDescriptor& d) { d.min_filter = ImageFilterMode::Nearest; }},
        {"mipmap_filter", [](ImageSamplerDescriptor& d) { d.mipmap_filter = ImageFilterMode::Linear; }},
        {"lod_min_clamp", [](ImageSamplerDescriptor& d) { d.lod_min_clamp = 1.25f; }},
        {"lod_max_clamp", [](ImageSamplerDescriptor& d) { d.lod_max_clamp = 7.5f; }},
        {"anisotropy_clamp", [](ImageSamplerDescriptor& d) { d.anisotropy_clamp = 16; }},
        {"mipmaps", [](ImageSamplerDescriptor& d) { d.mipmaps = false; }},
    };
    AssetServer server(root);
    std::vector<std::pair<ImageSamplerDescriptor, Handle<Image>>> loads;
    for (const Case& c : cases) {
        // Starts from base each time, so changes do not pile up from row to row.
        ImageSamplerDescriptor d = base;
        c.change(d);
        loads.emplace_back(d, server.load_with_settings("textures/wood.png", ImageLoaderSettings{true, d}));
    }
    ASSERT_TRUE(server.wait_for_idle());
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const auto& [wanted, handle] = loads[i];
        ASSERT_TRUE(handle.is_loaded()) << cases[i].changed;
        EXPECT_EQ(handle->sampler, wanted) << cases[i].changed;
        if (i > 0) {
            // A field left out when loads are told apart would give that row the handle of the
            // unchanged load; the message names the field.
            EXPECT_FALSE(handle == loads[0].second) << cases[i].changed << " shares the unchanged load";
        }
    }
}

TEST(RunTimeAssets, AddedAtOnceAndMarkedModifiedOnMutableAccess) {
    Assets<Image> images;
    // No server takes part: the store hands out a handle that is loaded from the start.
    const auto h = images.add(Image::solid({2, 2}, 255, 0, 0));
    EXPECT_TRUE(h.is_loaded());
    const auto before = images.get(h)->revision();
    // The revision was copied out first, since mutable access is what raises it. The check asks
    // for a larger number, not for a step of exactly one.
    images.get_mut(h)->data[0] = 0;
    EXPECT_GT(images.get(h)->revision(), before);  // the renderer uploads it again
    // An empty handle gives a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(images.get_mut(Handle<Image>{}), nullptr);
}
