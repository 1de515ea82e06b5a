/*
 * Builds the human models: skinned bodies per class and sex, a mannequin that carries the clips,
 * posed class models with gear, and a developer model with other joint names. The skinned files
 * share one path: a rig is added to the document, shapes are drawn into a MeshBuilder, add_skinned
 * binds the mesh to the rig, and clips are sampled onto it. class_model instead bakes one pose
 * into plain vertices and needs no rig. Drawing relies on the builder's current material and bone
 * mask, so the order of those calls decides what each shape gets.
 */
#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "clips.hpp"
#include "figure.hpp"
#include "grips.hpp"
#include "kit.hpp"
#include "models.hpp"
#include "style.hpp"

namespace assetgen {

namespace {

// One class's name and colours. The name also selects branches in draw_body and class_model and
// goes into material names and file paths, so renaming a class touches all of these.
struct ClassLook {
    const char* cls;
    unsigned top, sleeve, lower, boots, trim;
    bool long_sleeve, robe;
};

// humans() picks rows by index for the posed models: 0 with sword and shield, 1 with two daggers,
// 2 with a staff. Reordering the rows would give classes the wrong gear.
const ClassLook kLooks[] = {
    {"warrior", 0x9E2F24, 0x9E2F24, 0x5E4630, 0x3E2A1C, 0xC89B3C, false, false},
    {"rogue", 0x2E4A3A, 0x23382C, 0x34343A, 0x22201E, 0x6E2A2A, true, false},
    {"priest", 0xE6DEC8, 0xE6DEC8, 0xD8CFB5, 0x7A5A3A, 0x3D62B0, true, true},
};

// The base body: skin, face and class clothing as materials on the parts.
void draw_body(MeshBuilder& mb, bool female, const ClassLook& L) {
    const Material skin = mat_skin();
    const Material top = mat(std::string("Cloth_") + L.cls + "_top", L.top, 0.9f);
    const Material sleeve = mat(std::string("Cloth_") + L.cls + "_sleeve", L.sleeve, 0.9f);
    const Material lower = mat(std::string("Cloth_") + L.cls + "_lower", L.lower, 0.9f);
    const Material boots = mat(std::string("Leather_") + L.cls + "_boots", L.boots, 0.7f);
    // The last argument is chosen by colour value, not by class: only the warrior's 0xC89B3C
    // matches and gets 0.6. Changing that colour in kLooks without changing it here drops the
    // value to 0.
    const Material trim = mat(std::string("Trim_") + L.cls, L.trim, 0.6f, L.trim == 0xC89B3C ? 0.6f : 0.0f);
    mb.mat(skin);
    fig::head(mb);
    fig::face(mb, female);
    // Selected again so that the neck does not depend on which material face leaves current.
    mb.mat(skin);
    fig::neck(mb);
    mb.mat(top);
    fig::chest(mb, female, 0.0f, 1.0f, 1.41f);
    mb.mat(L.robe ? top : lower);
    fig::pelvis(mb, female, 0.0f, 0.80f, 1.0f);
    mb.mat(trim);
    fig::pelvis(mb, female, 0.012f, 0.955f, 1.0f);  // belt / sash
    if (L.robe) {
        // Knee-length robe skirt over the thighs.
        mb.bones(bit(Hips) | bit(LegL) | bit(LegR));
        mb.mat(top);
        // An open eight-sided shell, flattened to 0.72 in depth. The trim band after it keeps
        // slightly larger radii, 0.174 against 0.17 at the hem and 0.172 against about 0.169 at
        // height 0.60, so the two surfaces do not coincide.
        mb.lathe({{0.17f, 0.56f}, {0.165f, 0.70f}, {0.155f, 0.84f}}, 8, vec2(1.0f, 0.72f), 0.5f, false, false);
        mb.mat(trim);
        mb.lathe({{0.174f, 0.56f}, {0.172f, 0.60f}}, 8, vec2(1.0f, 0.72f), 0.5f, false, false);
        // Each triangle copies the mask current when it is drawn, so the hip and leg mask must not
        // linger for later shapes.
        mb.bones(0);
    }
    // Class marks that follow the body's own shapes, so armour still covers them.
    const std::string cls = L.cls;
    // The final branch takes every class that is neither warrior nor rogue, so a new row in kLooks
    // would get the priest's marks.
    if (cls == "warrior") {
        mb.mat(mat("Leather_warrior_yoke", 0x6A4026, 0.7f));
        fig::chest(mb, female, 0.006f, 1.30f, 1.415f);
        for (float s : {-1.0f, 1.0f}) fig::upper_arm(mb, s, female, 0.01f, 0.0f, 0.28f);
    } else if (cls == "rogue") {
        mb.mat(mat("Cloth_rogue_cowl", 0x5A1E1E, 0.9f));
        fig::neck(mb, 0.016f);
        fig::chest(mb, female, 0.006f, 1.33f, 1.415f);
    } else {
        mb.mat(trim);
        fig::chest(mb, female, 0.006f, 1.31f, 1.415f);
        mb.mat(mat("Trim_priest_gold", 0xD8A93B, 0.4f, 0.6f));
        fig::chest(mb, female, 0.009f, 1.30f, 1.32f);
    }
    for (float s : {-1.0f, 1.0f}) {
        mb.mat(sleeve);
        fig::upper_arm(mb, s, female);
        mb.mat(L.long_sleeve ? sleeve : skin);
        // With long sleeves the cloth ends at 0.8 and the skin pass below covers 0.8 to 1.0. With
        // short ones this single pass covers the whole forearm in skin.
        fig::forearm(mb, s, female, 0.0f, 0.0f, L.long_sleeve ? 0.8f : 1.0f);
        mb.mat(skin);
        if (L.long_sleeve) fig::forearm(mb, s, female, 0.0f, 0.8f, 1.0f);
        fig::hand(mb, s);
        mb.mat(lower);
        fig::thigh(mb, s, female);
        fig::shin(mb, s, female, 0.0f, 0.0f, 0.55f);
        mb.mat(boots);
        // Starts at 0.55, exactly where the trouser pass ended, so a change to one limit needs the
        // same change in the other.
        fig::shin(mb, s, female, 0.006f, 0.55f, 1.0f);
        fig::foot(mb, s);
        if (!L.long_sleeve) {
            mb.mat(trim);
            fig::forearm(mb, s, female, 0.008f, 0.62f, 0.9f);  // leather bracer
        }
    }
}

void draw_mannequin(MeshBuilder& mb) {
    const Material m = mat("Mannequin", 0xB8B2A8, 0.8f);
    const Material j = mat("Mannequin_Joint", 0x6F7A86, 0.6f);
    mb.mat(m);
    fig::head(mb);
    fig::neck(mb);
    fig::chest(mb, false);
    fig::pelvis(mb, false);
    for (float s : {-1.0f, 1.0f}) {
        mb.mat(m);
        fig::upper_arm(mb, s, false);
        fig::forearm(mb, s, false);
        fig::hand(mb, s);
        fig::thigh(mb, s, false);
        fig::shin(mb, s, false);
        fig::foot(mb, s);
        mb.mat(j);
        // Positive s is the left side here, as in the other loops over -1 and 1. The joint balls
        // are drawn straight into the builder, so their bone mask has to be set by hand.
        mb.bones(s > 0 ? kArmLBones : kArmRBones);
        mb.ellipsoid(fig::joint(s > 0 ? ForeL : ForeR), vec3(0.048f), 3, 6);
        mb.bones(s > 0 ? kLegLBones : kLegRBones);
        mb.ellipsoid(fig::joint(s > 0 ? ShinL : ShinR), vec3(0.062f), 3, 6);
    }
    mb.bones(0);
}

void add_clips(Document& doc, const Skeleton& sk, const RigNodes& rig) {
    for (const ClipSpec& c : player_clips()) doc.animations.push_back(sample_clip(c, sk, rig));
}

// Uses up the builder's triangles as one skinned mesh under the armature and returns the new
// node's index. skin_mesh must run before the mesh is moved into the document, since m is no
// longer usable afterwards.
int add_skinned(Document& doc, const RigNodes& rig, const Skeleton& sk, MeshBuilder& mb, const std::string& name) {
    Mesh m = mb.build(true);
    skin_mesh(m, sk);
    Node n;
    n.name = name;
    n.mesh = doc.add_mesh(std::move(m));
    n.skin = rig.skin;
    return doc.add_node(n, rig.armature);
}

Document body_file(bool female, const ClassLook& L) {
    Document doc;
    const Skeleton sk = make_skeleton();
    const RigNodes rig = add_rig(doc, sk);
    // The builder registers materials in doc while drawing, so doc has to exist first and outlive
    // it.
    MeshBuilder mb(doc);
    draw_body(mb, female, L);
    add_skinned(doc, rig, sk, mb, "body");
    add_clips(doc, sk, rig);
    return doc;
}

// Information-screen model: the body in a relaxed stance with its class gear.
Document class_model(const ClassLook& L, const std::vector<std::pair<std::string, bool>>& held) {
    Document doc;
    const Skeleton sk = make_skeleton();
    MeshBuilder mb(doc);
    draw_body(mb, false, L);
    // Hair is baked in here: the information screen applies no look.
    const std::string cls = L.cls;
    draw_hair(mb, cls == "rogue" ? "hair_simple_parted" : "hair_buzzed", cls == "rogue" ? 0x2A2420 : 0x5A3A24);
    draw_hair(mb, "brows_regular", 0x4A3020);
    if (cls != "rogue") draw_hair(mb, "beard", cls == "priest" ? 0xB8B0A8 : 0x5A3A24);
    Pose pose = relaxed_pose();
    // Index 8 depends on the order of player_clips(); inserting a clip before it would change the
    // priest's stance.
    if (std::string(L.cls) == "priest") pose = player_clips()[8].at(0.0f);  // both hands on the staff
    if (std::string(L.cls) == "warrior") {
        // Overrides just the left upper arm and forearm, the side that holds the shield; the other
        // joints keep the relaxed pose.
        pose.set(ArmL, {-18.0f, 0, 72.0f}).set(ForeL, {0, 55.0f, 0});
    }
    Mesh body = mb.build(true);
    skin_mesh(body, sk);
    // The pose goes into the vertices and the node gets no skin, so the model shows its stance
    // with no rig or clip in the file.
    Mesh baked = bake_pose(body, sk, pose);
    Node root;
    root.name = L.cls;
    const int r = doc.add_node(root);
    Node bn;
    bn.name = "body";
    bn.mesh = doc.add_mesh(std::move(baked));
    doc.add_node(bn, r);
    const auto world = pose_world(sk, pose);
    for (const auto& [kind, left] : held) {
        // A fresh builder per item gives each its own mesh and node, and keeps the pushed hand
        // matrix from reaching the next item.
        MeshBuilder ib(doc);
        const J hand = left ? HandL : HandR;
        // posed hand · bind hand⁻¹ · fist frame
        ib.push(world[hand] * glm::inverse(sk.world(hand)) * fig::fist_frame(left ? 1.0f : -1.0f));
        draw_held(ib, kind, 1);
        Node in;
        in.name = "held_" + kind;  // never a name the gear walk acts on
        in.mesh = doc.add_mesh(ib.build());
        doc.add_node(in, r);
    }
    return doc;
}

}  // namespace

void humans(std::vector<Named>& out) {
    for (const ClassLook& L : kLooks) {
        out.emplace_back(std::string("models/body_") + L.cls + ".glb", body_file(false, L));
        out.emplace_back(std::string("models/body_f_") + L.cls + ".glb", body_file(true, L));
    }
    {
        Document doc;
        const Skeleton sk = make_skeleton();
        const RigNodes rig = add_rig(doc, sk);
        MeshBuilder mb(doc);
        draw_mannequin(mb);
        add_skinned(doc, rig, sk, mb, "mannequin");
        add_clips(doc, sk, rig);
        out.emplace_back("models/anims.glb", std::move(doc));
    }
    out.emplace_back("models/player.glb", class_model(kLooks[0], {{"sword", false}, {"shield", true}}));
    out.emplace_back("models/rogue.glb", class_model(kLooks[1], {{"dagger", false}, {"dagger", true}}));
    out.emplace_back("models/priest.glb", class_model(kLooks[2], {{"staff", false}}));
    {
        // Developer model with the prefixed joint names of common auto-rigs.
        static const std::array<std::string, JointCount> names = {
            "mixamorig:Hips",          "mixamorig:Spine1",   "mixamorig:Neck",         "mixamorig:Head",
            "mixamorig:LeftShoulder",  "mixamorig:LeftArm",  "mixamorig:LeftForeArm",  "mixamorig:LeftHand",
            "mixamorig:RightShoulder", "mixamorig:RightArm", "mixamorig:RightForeArm", "mixamorig:RightHand",
            "mixamorig:LeftUpLeg",     "mixamorig:LeftLeg",  "mixamorig:LeftFoot",     "mixamorig:RightUpLeg",
            "mixamorig:RightLeg",      "mixamorig:RightFoot"};
        Document doc;
        const Skeleton sk = make_skeleton();
        RigNodes rig = add_rig(doc, sk, &names);
        // A plain "mixamorig:Spine" between the hips and Spine1, as such rigs have.
        const int hips = rig.joint[Hips], spine1 = rig.joint[Spine];
        auto& hc = doc.nodes[static_cast<std::size_t>(hips)].children;
        // Relies on add_rig having made the spine a direct child of the hips; find must succeed,
        // as erasing end() is undefined.
        hc.erase(std::find(hc.begin(), hc.end(), spine1));
        Node mid;
        mid.name = "mixamorig:Spine";
        mid.t = vec3(0, 0.06f, 0);
        const int m = doc.add_node(mid, hips);
        // Takes off the 0.06 that the new middle node adds, so Spine1 and all joints below it keep
        // their bind positions.
        doc.nodes[static_cast<std::size_t>(spine1)].t -= vec3(0, 0.06f, 0);
        doc.nodes[static_cast<std::size_t>(m)].children.push_back(spine1);
        MeshBuilder mb(doc);
        mb.mat(mat("Alpha_Body", 0x5A6E8C, 0.5f));
        fig::head(mb);
        fig::neck(mb);
        fig::chest(mb, false);
        fig::pelvis(mb, false);
        for (float s : {-1.0f, 1.0f}) {
            fig::upper_arm(mb, s, false);
            fig::forearm(mb, s, false);
            fig::hand(mb, s);
            fig::thigh(mb, s, false);
            fig::shin(mb, s, false);
            fig::foot(mb, s);
        }
        add_skinned(doc, rig, sk, mb, "Alpha_Surface");
        MeshBuilder jb(doc);
        jb.mat(mat("Alpha_Joints", 0xD0D4DA, 0.4f));
        for (int j = 0; j < JointCount; ++j) {
            // One bit per joint, so each ball follows its own joint alone; joint 3 gives mask 8.
            jb.bones(1u << static_cast<unsigned>(j));
            jb.ellipsoid(sk.pos[static_cast<std::size_t>(j)] + vec3(0, 0, 0.0f), vec3(0.035f), 3, 6);
        }
        add_skinned(doc, rig, sk, jb, "Alpha_Joints");
        auto clips = player_clips();
        // Only one clip goes into this file, chosen by its position in player_clips(), so
        // reordering that list changes it.
        doc.animations.push_back(sample_clip(clips[11], sk, rig));
        out.emplace_back("models/ybot.glb", std::move(doc));
    }
}

}  // namespace assetgen
