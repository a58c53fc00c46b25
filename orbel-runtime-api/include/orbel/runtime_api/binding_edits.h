#pragma once

// Editing helpers for scene inputs: find what reads an input, rename an input
// or one of its variants everywhere the scene names it. They take and return
// manifest JSON text and keep everything they do not rename as it was.
// Refusals raise BoundaryError with kind "binding.edit".

#include <string>
#include <string_view>

namespace orbel::runtime_api {

inline constexpr std::string_view kBindingEditError = "binding.edit";

// The manifest paths that read input `id`, as a JSON array of strings in
// document order: `scene.stateMachines[0].transitions[1].when[0]`,
// `…states[2].timeSource`, `…rules[0].conditions[1]`, `listeners[3].action`,
// `bindings[2].computed`, `bindingsGraph.nodes.<node>`. An input the scene
// does not declare is searched for all the same.
std::string bindingReferences(std::string_view manifest, std::string_view id);

// The manifest with input `from` renamed to `to` in its record and
// everywhere it is read; expression texts change only in `bindings.<from>`
// names, never in other names or inside quoted text.
std::string renameBinding(std::string_view manifest, std::string_view from, std::string_view to);

// The manifest with variant `from` of enum input `input` renamed to `to`: in
// `options`, `default`, `settings.optionLabels`, and in every comparison, rule
// row, action value and expression comparison that names it for that input.
std::string renameEnumVariant(std::string_view manifest, std::string_view input, std::string_view from,
                              std::string_view to);

}  // namespace orbel::runtime_api
