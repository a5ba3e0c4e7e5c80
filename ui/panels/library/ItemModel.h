#pragma once

#include "model/Session.h"
#include "model/WaveDocument.h"

namespace cv::ui::panels {

// Runs `call` on the model of the active item: an audio file's document or a session's model,
// whose history and marker operations share their names and meanings. `fallback` when the
// item has neither.
template<typename Result, typename Call>
Result withItemModel(model::WaveDocument *document, model::Session *session, Result fallback, Call &&call)
{
    if (document)
        return call(document);
    if (session)
        return call(session);
    return fallback;
}

// The same for a call whose result is not needed.
template<typename Call>
void withItemModel(model::WaveDocument *document, model::Session *session, Call &&call)
{
    if (document)
        call(document);
    else if (session)
        call(session);
}

} // namespace cv::ui::panels
