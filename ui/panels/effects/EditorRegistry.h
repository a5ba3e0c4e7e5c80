#pragma once

#include "ui/panels/framework/EditorServices.h"

#include <QString>

#include <functional>

class QWidget;

namespace cv::core {
struct EffectDescriptor;
}

namespace cv::ui::panels {

class CustomEditor;
class EffectBinding;

// Makes an effect's custom editor for a binding, as a child of `parent`.
using EditorFactory = std::function<CustomEditor *(EffectBinding *, const EditorServices &, QWidget *)>;

// The factory of an editor class with the constructor (EffectBinding*, const EditorServices&, QWidget*).
template<typename T>
EditorFactory makeEditor()
{
    return [](EffectBinding *binding, const EditorServices &services, QWidget *parent) -> CustomEditor * {
        return new T(binding, services, parent);
    };
}

// The process-wide registry of custom editors, keyed by an effect id or a family id (the
// compressor, gate and limiter share "dynamics"; the graphic equalizers "graphicEq").
// Filled with the built-in editors on the first look-up; main thread only.
//
// Stores the factory under the key, replacing an earlier one; an empty key or factory is ignored.
void registerEditor(const QString &key, EditorFactory factory);
// The entry of the descriptor's id, else of its family id, else null.
const EditorFactory *findEditorFactory(const core::EffectDescriptor &descriptor);
// The editor for the bound effect; null without a binding, a descriptor or an entry (the
// effect is then edited with the generic rows alone).
CustomEditor *createCustomEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

} // namespace cv::ui::panels
