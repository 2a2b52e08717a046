#include "xml/XmlOperator.h"

#include <cstdio>

#include "DeviceConstants.h"
#include "log/DebugLog.h"
#include "xml/XmlFileReader.h"
#include "xml/XmlFileWriter.h"

XmlOperator::XmlOperator() = default;

XmlOperator::~XmlOperator() = default;

int XmlOperator::openXml(std::string name) {
    document.reset();
    document = std::make_unique<TiXmlDocument>();
    // Nothing here reports parse positions; without tab stops TinyXML skips
    // tracking the row and column of every node, a tenth of a load's work.
    document->SetTabSize(0);
    fileName = std::move(name);
    if (loadXmlFile(*document, fileName, TIXML_ENCODING_UNKNOWN) == 1) return 1;
    writeDebugLog(kDebugLogPath, "ERROR: XmlOperator::%s\t open file %s error\n", "openXml",
                  fileName.c_str());
    return -1;
}

int XmlOperator::createXml(std::string name) {
    TiXmlDocument fresh(name.c_str());
    TiXmlDeclaration declaration("1.0", "UTF-8", "");
    fresh.InsertEndChild(declaration);
    int saved = writeXmlFile(fresh, name);
    int opened = openXml(name);
    return saved == 1 ? opened : -1;
}

void XmlOperator::printXml() {
    if (document) document->Print(stdout, 0);
}

TiXmlDocument XmlOperator::getDocument() {
    if (!document) return TiXmlDocument();
    return TiXmlDocument(*document);
}

TiXmlElement* XmlOperator::rootElement() const {
    return document ? document->FirstChildElement() : nullptr;
}

int XmlOperator::saveXml() { return writeXmlFile(*document, fileName); }

int XmlOperator::saveOrUndo(const std::function<void()>& undo) {
    if (saveXml() == 1) return 1;
    // The file keeps its old content: so does the held document, and a caller
    // that tries again starts from what the file holds.
    undo();
    return -1;
}
