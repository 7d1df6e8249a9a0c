#include "platform/user_documents.h"

#include "platform/platform.h"

namespace platform {

std::string userDocumentsFolder() {
    std::string documents;
    if (documentsFolder(documents) && !documents.empty())
        return documents;
    // An unknown variable stays as written, which would name a folder below
    // the working folder of whoever asks.
    if (!expandEnvironment(kDocumentsFallbackTemplate, documents, kMaxPath) || documents.find('%') != std::string::npos)
        return {};
    return documents;
}

}  // namespace platform
