#include "link/datasocket.h"

DataSocket::DataSocket() = default;
DataSocket::~DataSocket() = default;
void DataSocket::startReceiving() {}
void DataSocket::stopReceiving() {}
void DataSocket::readBlock() {}
