// Value types the front end's drivers share.
#pragma once

// A pixel format of the front end's sensor side (the receivers' data
// formats, the sensor interfaces' format field).
enum eFEPixelFormat : int {};
// A pixel format of the front end's DMA engines (0-40).
enum eDMAPixelFormat : int {};
enum eFEPixelPackType : int {};
enum eDMACompandExpandType : int {};
