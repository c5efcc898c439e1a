#pragma once

// Marks the classes and functions the shared library exports.
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(KCPLOT_BUILDING_LIBRARY)
#    define KCPLOT_API __declspec(dllexport)
#  else
#    define KCPLOT_API __declspec(dllimport)
#  endif
#  define KCPLOT_TEMPLATE_EXTERN
#  define KCPLOT_TEMPLATE_DEFINITION_API KCPLOT_API
#else
#  define KCPLOT_API __attribute__((visibility("default")))
#  define KCPLOT_TEMPLATE_EXTERN extern
// The visibility comes from the declaration; GCC refuses it again on the definition.
#  define KCPLOT_TEMPLATE_DEFINITION_API
#endif

// Exported instantiations of the reference-holding templates: declared in the headers with
// KCPLOT_TEMPLATE_EXTERN, defined once in the class family's source with
// KCPLOT_TEMPLATE_DEFINITION_API.
