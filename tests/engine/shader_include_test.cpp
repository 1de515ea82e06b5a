// The shader include step: a material's `#include <name>` lines take in the
// standard shading's steps, keep the source's line numbers for the
// compiler's messages, and name an unknown step instead of dropping it.
#include "engine/render/shaders.hpp"

#include <gtest/gtest.h>

#include <string>

using engine::shaders::expand_includes;

TEST(ShaderIncludes, AStepReplacesItsLineAndTheLinesAfterKeepTheirNumbers) {
    const std::string source = "void main() {\n    #include <standard_normal>\n    o_color = vec4(N, 1.0);\n}\n";
    const std::string out = expand_includes(source, true);
    EXPECT_EQ(out.find("#include"), std::string::npos) << out;
    EXPECT_NE(out.find(engine::shaders::kIncludeStandardNormal), std::string::npos) << out;
    // Line 3 of the source is line 3 for the compiler again.
    EXPECT_NE(out.find("#line 3\n    o_color = vec4(N, 1.0);\n}\n"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("void main() {\n", 0), 0u) << out;

    const std::string plain = expand_includes(source, false);
    EXPECT_EQ(plain.find("#line"), std::string::npos) << plain;
}

TEST(ShaderIncludes, AnUnknownStepBecomesAnErrorTheCompilerNames) {
    const std::string out = expand_includes("#include <no_such_step>\nvoid main() {}", false);
    EXPECT_EQ(out, "#error unknown shader include <no_such_step>\nvoid main() {}");
}

TEST(ShaderIncludes, TheStandardLibraryUsesEveryStepAndKeepsNoDirective) {
    const std::string library = expand_includes(engine::shaders::kStandardFragmentLibrary, false);
    EXPECT_EQ(library.find("#include"), std::string::npos);
    EXPECT_EQ(library.find("#error"), std::string::npos);
    for (const engine::shaders::ShaderInclude& inc : engine::shaders::kIncludes)
        EXPECT_NE(library.find(inc.source), std::string::npos) << inc.name;
    // Text without a directive comes out as it went in.
    EXPECT_EQ(expand_includes("a\nb\n", true), "a\nb\n");
}
