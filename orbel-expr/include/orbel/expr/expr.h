#pragma once

// The expression language: parse, bind and evaluate, lint, JSON forms.
#include "orbel/expr/ast.h"
#include "orbel/expr/error.h"
#include "orbel/expr/eval.h"
#include "orbel/expr/json.h"
#include "orbel/expr/lint.h"
#include "orbel/expr/scope.h"
#include "orbel/expr/value.h"
