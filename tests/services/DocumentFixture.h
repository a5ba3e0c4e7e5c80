#pragma once

#include "core/AudioBuffer.h"
#include "model/DocumentSource.h"
#include "model/WaveData.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/SelectionSource.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cv::test {

// A wave document over a real block store in a temporary folder. Members go in reverse
// order: the document gives its blocks back before the store goes.
struct DocumentFixture {
    QTemporaryDir dir;
    services::BlockStoreImpl store{dir.path()};
    model::WaveDocument document;

    // The document's first state: one block holding the buffer.
    void load(const core::AudioBuffer &buffer, int sampleRate = 48000)
    {
        QString error;
        const core::Id block = store.writeBufferBlock(buffer, sampleRate, &error);
        ASSERT_NE(block, 0u) << error.toStdString();
        document.setBlockStore(&store);
        document.reset(model::waveDataOfBlock(store.info(block), 24, false), QStringLiteral("Open"));
    }

    // Everything the document plays now.
    core::AudioBuffer samples() const
    {
        model::DocumentSource source(document.data(), const_cast<services::BlockStoreImpl *>(&store));
        core::AudioBuffer out;
        EXPECT_TRUE(services::readIntoBuffer(source, 0, source.frameCount(), &out));
        return out;
    }

    // Block files in the store's folder once its removals are done: what renders leave behind.
    int blockFiles()
    {
        store.waitForRemovals();
        return int(QDir(store.tempFolderPath()).entryList({QStringLiteral("*.cvblk")}, QDir::Files).size());
    }
};

} // namespace cv::test
