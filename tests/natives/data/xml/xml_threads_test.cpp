// Holders of nodes of one document released on many threads at once: the
// atomic counts let the last holder, whichever thread it runs on, free the
// document, and no memory is lost or freed twice.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "natives/data/xml/xml_document.h"
#include "natives/data/xml/xml_object.h"
#include "natives/data/xml/xml_text.h"

namespace mrvm {
namespace {

TEST(XmlThreads, HoldersReleasedOnManyThreadsFreeTheDocumentOnce) {
    const int64_t baseline = xmlBytesInUse.load();
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; round++) {
        auto* document = new XmlDocument;
        ASSERT_EQ(xmlParse(document, "<r a='1'><e><f/></e><e/><e>t</e></r>"), kXmlSuccess);
        XmlNode* root = xmlFirstChildElement(document);
        std::vector<XmlHandle*> handles;
        for (int i = 0; i < kThreads; i++) {
            XmlNode* node = i % 2 ? root->firstChild : root->lastChild;
            handles.push_back(i % 3 ? newXmlNodeHandle(node) : newXmlAttributeHandle(document, root->firstAttribute));
        }
        xmlRelease(document);  // the holders keep it now
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (XmlHandle* handle : handles)
            threads.emplace_back([handle, &go] {
                while (!go.load())
                    std::this_thread::yield();
                deleteXmlHandle(handle);
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(xmlBytesInUse.load(), baseline) << "round " << round;
    }
}

}  // namespace
}  // namespace mrvm
