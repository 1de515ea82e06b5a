/*
 * Builds shader programs, prepares their source text and translates the engine's sampler and
 * vertex settings into GL calls. Source text passes through without_version and expand_includes
 * before it is joined to a prelude; build_program turns two finished stages into a program, and
 * describe_program then assigns its block bindings and texture units. The functions keep no state
 * of their own but work on the current GL context and its bindings: set_vertex_layout needs a
 * bound vertex array and array buffer, and set_linear_clamped a bound 2D texture.
 */
#include "engine/render/gl.hpp"

#include "engine/render/renderer.hpp"
#include "engine/render/shaders.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <utility>

namespace engine {

namespace {

// The compiler's complaint goes to `error` when given, else to the log.
void report(std::string* error, const std::string& message) {
    if (error != nullptr) {
        // Several complaints can land in one string, for instance when both stages fail, so they
        // are separated by "; ".
        if (!error->empty()) error->append("; ");
        error->append(message);
    } else {
        spdlog::error("render: {}", message);
    }
}

// Returns a shader the caller must delete, or 0 after reporting the compiler's log.
GLuint compile_stage(GLenum type, std::string_view source, std::string_view name, std::string* error) {
    const GLuint shader = glCreateShader(type);
    const char* text = source.data();
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint log_length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
        // GL counts the terminating zero in the log length. At least one byte is allocated for an
        // empty log, and c_str() below cuts the message at the terminator.
        std::string log(static_cast<std::size_t>(std::max(log_length, 1)), '\0');
        glGetShaderInfoLog(shader, log_length, nullptr, log.data());
        report(error, fmt::format("{} {} shader does not compile: {}", name,
                                  type == GL_VERTEX_SHADER ? "vertex" : "fragment", log.c_str()));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

GLuint build_program(std::string_view vertex_source, std::string_view fragment_source, std::string_view name,
                     std::string* error) {
    // Both stages are compiled before either result is checked, so one attempt reports the errors
    // of both.
    const GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_source, name, error);
    const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_source, name, error);
    if (vs == 0 || fs == 0) {
        if (vs != 0) glDeleteShader(vs);
        if (fs != 0) glDeleteShader(fs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it together with the program, so nobody
    // has to track the stages after this.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint log_length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
        std::string log(static_cast<std::size_t>(std::max(log_length, 1)), '\0');
        glGetProgramInfoLog(program, log_length, nullptr, log.data());
        report(error, fmt::format("{} program does not link: {}", name, log.c_str()));
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

unsigned build_gl_program(std::string_view vertex_source, std::string_view fragment_source, std::string_view name) {
    return build_program(vertex_source, fragment_source, name, nullptr);
}

ProgramInfo describe_program(GLuint p) {
    ProgramInfo info;
    info.id = p;
    const std::pair<const char*, GLuint> blocks[] = {
        {"View", kViewBinding}, {"Lights", kLightsBinding}, {"Joints", kJointsBinding}, {"Material", kMaterialBinding}};
    for (const auto& [name, binding] : blocks) {
        const GLuint index = glGetUniformBlockIndex(p, name);
        // A block the program does not declare or use has no index and is skipped.
        if (index != GL_INVALID_INDEX) glUniformBlockBinding(p, index, binding);
    }
    // glUniform1i writes to the program in use, so this one is made current for the sampler setup.
    // Afterwards no program is current, whatever was before.
    glUseProgram(p);
    const char* samplers[kStandardTextureCount] = {"t_base", "t_emissive", "t_metallic_roughness", "t_normal",
                                                   "t_occlusion"};
    // Sampler i reads texture unit i, so t_normal reads unit 3. A name the program lacks has
    // location -1, which glUniform1i silently ignores.
    for (int i = 0; i < kStandardTextureCount; ++i) glUniform1i(glGetUniformLocation(p, samplers[i]), i);
    info.model = glGetUniformLocation(p, "u_model");
    info.normal_matrix = glGetUniformLocation(p, "u_normal_matrix");
    info.skinned = glGetUniformLocation(p, "u_skinned");
    info.base_color = glGetUniformLocation(p, "u_base_color");
    info.emissive = glGetUniformLocation(p, "u_emissive");
    info.pbr = glGetUniformLocation(p, "u_pbr");
    info.flags = glGetUniformLocation(p, "u_flags");
    info.alpha_mode = glGetUniformLocation(p, "u_alpha_mode");
    info.shadow_receiver = glGetUniformLocation(p, "u_shadow_receiver");
    glUniform1i(glGetUniformLocation(p, "t_shadow"), static_cast<GLint>(kShadowUnit));
    glUseProgram(0);
    return info;
}

// Looks for the directive only after leading whitespace; source that starts with anything else
// comes back unchanged. "#version 330\nvoid main" becomes "\nvoid main", and a lone #version line
// becomes just "\n".
std::string without_version(std::string_view source) {
    std::size_t i = 0;
    while (i < source.size() && (source[i] == ' ' || source[i] == '\t' || source[i] == '\r' || source[i] == '\n')) ++i;
    if (source.substr(i, 8) == "#version") {
        const std::size_t eol = source.find('\n', i);
        // Keep the line count so the compiler's line numbers match the file.
        std::string out = "\n";
        if (eol != std::string_view::npos) out.append(source.substr(eol + 1));
        return out;
    }
    return std::string(source);
}

// Replaces include lines in a single pass over the source. The inserted text is not scanned again,
// so an include inside an include is not expanded. The directive's own line break is dropped, so
// an include's source has to end in one.
std::string shaders::expand_includes(std::string_view source, bool keep_line_numbers) {
    std::string out;
    out.reserve(source.size());
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = source.size();
        const std::string_view line = source.substr(start, end - start);
        ++line_no;
        const std::size_t hash = line.find_first_not_of(" \t");
        std::string_view rest = hash == std::string_view::npos ? std::string_view{} : line.substr(hash);
        constexpr std::string_view directive = "#include";
        if (rest.substr(0, directive.size()) == directive) {
            rest.remove_prefix(directive.size());
            const std::size_t open = rest.find('<');
            // The closing bracket is searched from the opening one on, so a stray '>' before it is
            // ignored. Without a full pair the rest of the line, spaces included, serves as the
            // name.
            const std::size_t close = rest.find('>', open == std::string_view::npos ? 0 : open);
            const std::string_view name = open == std::string_view::npos || close == std::string_view::npos
                                              ? rest
                                              : rest.substr(open + 1, close - open - 1);
            const char* found = nullptr;
            for (const ShaderInclude& inc : kIncludes)
                if (name == inc.name) found = inc.source;
            if (found != nullptr) {
                out += found;
            } else {
                // An unknown name becomes an #error line, so the failure surfaces through the
                // compiler's log with the name in it.
                out += "#error unknown shader include <";
                out += name;
                out += ">\n";
            }
            if (keep_line_numbers) out += "#line " + std::to_string(line_no + 1) + "\n";
        } else {
            out += line;
            if (!last) out += '\n';
        }
        // On the last line end equals the size, so start moves past it and the loop stops.
        start = end + 1;
    }
    return out;
}

std::string standard_vertex_source() {
    // GLSL allows only whitespace and comments before #version, so the version string comes first.
    return std::string(kGlslVersion) + shaders::kBlocks + shaders::kVertexInputs + shaders::kStandardVertexBody;
}

GLint gl_address_mode(ImageAddressMode m) {
    switch (m) {
        case ImageAddressMode::Repeat:
            return GL_REPEAT;
        case ImageAddressMode::MirrorRepeat:
            return GL_MIRRORED_REPEAT;
        case ImageAddressMode::ClampToBorder:
            return GL_CLAMP_TO_BORDER;
        case ImageAddressMode::ClampToEdge:
            break;
    }
    // ClampToEdge leaves the switch to arrive here, and so does a value outside the enum.
    return GL_CLAMP_TO_EDGE;
}

GLint gl_min_filter(const ImageSampler& s, bool mip) {
    const bool linear = s.min_filter == ImageFilterMode::Linear;
    // A filter that reads mipmaps would make a texture with only level 0 incomplete, so the mipmap
    // setting is ignored here.
    if (!mip) return linear ? GL_LINEAR : GL_NEAREST;
    if (s.mipmap_filter == ImageFilterMode::Linear) return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
}

ImageSampler sanitized(ImageSampler s) {
    const ImageSampler defaults;
    if (std::isnan(s.lod_min_clamp)) s.lod_min_clamp = defaults.lod_min_clamp;
    if (std::isnan(s.lod_max_clamp)) s.lod_max_clamp = defaults.lod_max_clamp;
    return s;
}

// Core from 4.6, an extension before.
float query_max_anisotropy() {
    // epoxy reports the version as 10 × major + minor, so 4.6 is 46.
    if (epoxy_gl_version() < 46 && !epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") &&
        !epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
        return 0.0f;
    GLfloat max = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max);
    return max;
}

void set_vertex_layout(std::size_t stride, std::initializer_list<VertexAttribute> attributes) {
    for (const VertexAttribute& a : attributes) {
        glEnableVertexAttribArray(a.location);
        // With an array buffer bound, GL takes this pointer argument as a byte offset into the
        // buffer.
        const auto* offset = reinterpret_cast<const void*>(a.offset);
        if (a.type == GL_FLOAT)
            glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride), offset);
        else
            glVertexAttribIPointer(a.location, a.components, a.type, static_cast<GLsizei>(stride), offset);
    }
}

GLuint solid_texture(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    const std::uint8_t px[4] = {r, g, b, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // GL's default minification filter reads mipmaps, which this texture lacks; without this
    // setting it would be incomplete. The texture stays bound, and the caller owns it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

void set_linear_clamped() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace engine
