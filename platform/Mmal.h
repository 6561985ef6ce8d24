#pragma once

// The camera stack of the device as the camera code sees it: components made of
// ports with formats, buffer headers carried between ports, pools and queues of
// buffer headers, port callbacks, parameters set and read on ports, and tunnelled
// connections. On this machine the components are played by the stand-ins of
// platform/ (a camera that plays a recording, an H.264/MJPEG encoder, a video
// splitter, a render and a null sink), so the camera code above this header is the code the device runs.
//
// Threads: a port callback runs on a thread of the component that owns the port,
// never on the caller's thread. Disabling a port waits for a callback of that port
// still running on another thread, and returns every buffer the port still holds
// to its pool.

#include <cstddef>
#include <cstdint>

typedef int32_t MMAL_BOOL_T;
#define MMAL_FALSE 0
#define MMAL_TRUE 1

typedef uint32_t MMAL_FOURCC_T;
#define MMAL_FOURCC(a, b, c, d)                                                                     \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |     \
        ((uint32_t)(uint8_t)(d) << 24))

// Picture and stream encodings.
#define MMAL_ENCODING_UNKNOWN 0
#define MMAL_ENCODING_VARIANT_DEFAULT 0
#define MMAL_ENCODING_H264 MMAL_FOURCC('H', '2', '6', '4')
#define MMAL_ENCODING_MJPEG MMAL_FOURCC('M', 'J', 'P', 'G')
#define MMAL_ENCODING_I420 MMAL_FOURCC('I', '4', '2', '0')
#define MMAL_ENCODING_RGB24 MMAL_FOURCC('R', 'G', 'B', '3')
#define MMAL_ENCODING_BGR24 MMAL_FOURCC('B', 'G', 'R', '3')
#define MMAL_ENCODING_OPAQUE MMAL_FOURCC('O', 'P', 'Q', 'V')

// Commands carried by event buffers on a control port (buffer->cmd).
#define MMAL_EVENT_ERROR MMAL_FOURCC('E', 'R', 'R', 'O')
#define MMAL_EVENT_EOS MMAL_FOURCC('E', 'E', 'O', 'S')
#define MMAL_EVENT_FORMAT_CHANGED MMAL_FOURCC('E', 'F', 'C', 'H')
#define MMAL_EVENT_PARAMETER_CHANGED MMAL_FOURCC('E', 'P', 'C', 'H')

// Component names.
#define MMAL_COMPONENT_DEFAULT_CAMERA "vc.ril.camera"
#define MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER "vc.ril.video_encode"
#define MMAL_COMPONENT_DEFAULT_VIDEO_SPLITTER "vc.ril.video_splitter"
#define MMAL_COMPONENT_DEFAULT_VIDEO_RENDERER "vc.ril.video_render"
#define MMAL_COMPONENT_DEFAULT_NULL_SINK "vc.null_sink"

typedef enum {
    MMAL_SUCCESS = 0,
    MMAL_ENOMEM = 1,      // out of memory
    MMAL_ENOSPC = 2,      // out of resources other than memory
    MMAL_EINVAL = 3,      // argument is invalid
    MMAL_ENOSYS = 4,      // not implemented
    MMAL_ENOENT = 5,      // no such file or directory
    MMAL_ENXIO = 6,       // no such device or address
    MMAL_EIO = 7,         // input/output error
    MMAL_ESPIPE = 8,      // illegal seek
    MMAL_ECORRUPT = 9,    // data is corrupt
    MMAL_ENOTREADY = 10,  // component is not ready
    MMAL_ECONFIG = 11,    // component is not configured
    MMAL_EISCONN = 12,    // port is already connected
    MMAL_ENOTCONN = 13,   // port is disconnected
    MMAL_EAGAIN = 14,     // resource temporarily unavailable
    MMAL_EFAULT = 15,     // bad address
    MMAL_STATUS_MAX = 0x7FFFFFFF
} MMAL_STATUS_T;

typedef struct MMAL_RATIONAL_T {
    int32_t num;
    int32_t den;
} MMAL_RATIONAL_T;

typedef struct MMAL_RECT_T {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} MMAL_RECT_T;

#define MMAL_TIME_UNKNOWN (INT64_C(1) << 63)

// ---------------------------------------------------------------------------
// Formats

typedef enum {
    MMAL_ES_TYPE_UNKNOWN = 0,
    MMAL_ES_TYPE_CONTROL,
    MMAL_ES_TYPE_AUDIO,
    MMAL_ES_TYPE_VIDEO,
    MMAL_ES_TYPE_SUBPICTURE,
    MMAL_ES_TYPE_MAX = 0x7FFFFFFF
} MMAL_ES_TYPE_T;

typedef struct MMAL_VIDEO_FORMAT_T {
    uint32_t width;  // picture buffer width in pixels (camera ports round it up to 32)
    uint32_t height; // picture buffer height in rows (camera ports round it up to 16)
    MMAL_RECT_T crop; // the visible picture inside the buffer
    MMAL_RATIONAL_T frame_rate; // 0/1: variable
    MMAL_RATIONAL_T par;
    MMAL_FOURCC_T color_space;
} MMAL_VIDEO_FORMAT_T;

typedef union MMAL_ES_SPECIFIC_FORMAT_T {
    MMAL_VIDEO_FORMAT_T video;
} MMAL_ES_SPECIFIC_FORMAT_T;

typedef struct MMAL_ES_FORMAT_T {
    MMAL_ES_TYPE_T type;
    MMAL_FOURCC_T encoding;
    MMAL_FOURCC_T encoding_variant;
    MMAL_ES_SPECIFIC_FORMAT_T* es;
    uint32_t bitrate;
    uint32_t flags;
    uint32_t extradata_size;
    uint8_t* extradata;
} MMAL_ES_FORMAT_T;

MMAL_ES_FORMAT_T* mmal_format_alloc(void);
void mmal_format_free(MMAL_ES_FORMAT_T* format);
// Copies everything but the extra data; the destination keeps its own es record.
void mmal_format_copy(MMAL_ES_FORMAT_T* dst, const MMAL_ES_FORMAT_T* src);
// Copies everything including the extra data.
MMAL_STATUS_T mmal_format_full_copy(MMAL_ES_FORMAT_T* dst, const MMAL_ES_FORMAT_T* src);
MMAL_STATUS_T mmal_format_extradata_alloc(MMAL_ES_FORMAT_T* format, unsigned int size);

// ---------------------------------------------------------------------------
// Buffer headers, queues and pools

#define MMAL_BUFFER_HEADER_FLAG_EOS (1u << 0)
#define MMAL_BUFFER_HEADER_FLAG_FRAME_START (1u << 1)
#define MMAL_BUFFER_HEADER_FLAG_FRAME_END (1u << 2)
#define MMAL_BUFFER_HEADER_FLAG_FRAME (MMAL_BUFFER_HEADER_FLAG_FRAME_START | MMAL_BUFFER_HEADER_FLAG_FRAME_END)
#define MMAL_BUFFER_HEADER_FLAG_KEYFRAME (1u << 3)
#define MMAL_BUFFER_HEADER_FLAG_DISCONTINUITY (1u << 4)
#define MMAL_BUFFER_HEADER_FLAG_CONFIG (1u << 5)
#define MMAL_BUFFER_HEADER_FLAG_CODECSIDEINFO (1u << 7)

struct MMAL_BUFFER_HEADER_PRIVATE_T;

typedef struct MMAL_BUFFER_HEADER_T {
    struct MMAL_BUFFER_HEADER_T* next;
    struct MMAL_BUFFER_HEADER_PRIVATE_T* priv;
    uint32_t cmd;       // 0 for data, an MMAL_EVENT_ code for an event buffer
    uint8_t* data;      // payload memory
    uint32_t alloc_size; // bytes of payload memory
    uint32_t length;    // bytes of valid data, starting at offset
    uint32_t offset;
    uint32_t flags;     // MMAL_BUFFER_HEADER_FLAG_
    int64_t pts;        // microseconds, MMAL_TIME_UNKNOWN when not known
    int64_t dts;
    void* user_data;    // free for the owner of the buffer; never touched by the stack
} MMAL_BUFFER_HEADER_T;

// One more reference to the buffer.
void mmal_buffer_header_acquire(MMAL_BUFFER_HEADER_T* header);
// Drops a reference; the last one resets the header and puts it back into its pool.
void mmal_buffer_header_release(MMAL_BUFFER_HEADER_T* header);
void mmal_buffer_header_reset(MMAL_BUFFER_HEADER_T* header);
MMAL_STATUS_T mmal_buffer_header_mem_lock(MMAL_BUFFER_HEADER_T* header);
void mmal_buffer_header_mem_unlock(MMAL_BUFFER_HEADER_T* header);

typedef struct MMAL_QUEUE_T MMAL_QUEUE_T;

MMAL_QUEUE_T* mmal_queue_create(void);
void mmal_queue_put(MMAL_QUEUE_T* queue, MMAL_BUFFER_HEADER_T* buffer);
void mmal_queue_put_back(MMAL_QUEUE_T* queue, MMAL_BUFFER_HEADER_T* buffer);
// The oldest buffer, or null when the queue is empty.
MMAL_BUFFER_HEADER_T* mmal_queue_get(MMAL_QUEUE_T* queue);
// The oldest buffer, waiting for one.
MMAL_BUFFER_HEADER_T* mmal_queue_wait(MMAL_QUEUE_T* queue);
// The oldest buffer, waiting at most the given milliseconds; null on time-out.
MMAL_BUFFER_HEADER_T* mmal_queue_timedwait(MMAL_QUEUE_T* queue, unsigned int milliseconds);
unsigned int mmal_queue_length(MMAL_QUEUE_T* queue);
void mmal_queue_destroy(MMAL_QUEUE_T* queue);

struct MMAL_POOL_PRIVATE_T;

typedef struct MMAL_POOL_T {
    MMAL_QUEUE_T* queue; // the free buffer headers
    uint32_t headers_num;
    MMAL_BUFFER_HEADER_T** header;
    struct MMAL_POOL_PRIVATE_T* priv;
} MMAL_POOL_T;

MMAL_POOL_T* mmal_pool_create(unsigned int headers, uint32_t payload_size);
void mmal_pool_destroy(MMAL_POOL_T* pool);

// ---------------------------------------------------------------------------
// Ports and components

typedef enum {
    MMAL_PORT_TYPE_UNKNOWN = 0,
    MMAL_PORT_TYPE_CONTROL,
    MMAL_PORT_TYPE_INPUT,
    MMAL_PORT_TYPE_OUTPUT,
    MMAL_PORT_TYPE_CLOCK,
    MMAL_PORT_TYPE_MAX = 0x7FFFFFFF
} MMAL_PORT_TYPE_T;

struct MMAL_PORT_PRIVATE_T;
struct MMAL_COMPONENT_PRIVATE_T;
// Opaque: the owner of a port hangs its own record here (port->userdata).
struct MMAL_PORT_USERDATA_T;
struct MMAL_COMPONENT_USERDATA_T;

typedef struct MMAL_PORT_T {
    struct MMAL_PORT_PRIVATE_T* priv;
    const char* name; // "<component>:ctr:0", "<component>:in:<n>" or "<component>:out:<n>"
    MMAL_PORT_TYPE_T type;
    uint16_t index;
    uint16_t index_all;
    uint32_t is_enabled;
    MMAL_ES_FORMAT_T* format; // edit, then mmal_port_format_commit
    uint32_t buffer_num_min;
    uint32_t buffer_size_min;
    uint32_t buffer_alignment_min;
    uint32_t buffer_num_recommended;
    uint32_t buffer_size_recommended;
    uint32_t buffer_num;
    uint32_t buffer_size;
    struct MMAL_COMPONENT_T* component;
    struct MMAL_PORT_USERDATA_T* userdata;
    uint32_t capabilities;
} MMAL_PORT_T;

typedef struct MMAL_COMPONENT_T {
    struct MMAL_COMPONENT_PRIVATE_T* priv;
    struct MMAL_COMPONENT_USERDATA_T* userdata;
    const char* name;
    uint32_t is_enabled;
    MMAL_PORT_T* control;
    uint32_t input_num;
    MMAL_PORT_T** input;
    uint32_t output_num;
    MMAL_PORT_T** output;
    uint32_t clock_num;
    MMAL_PORT_T** clock;
    uint32_t port_num;
    MMAL_PORT_T** port;
    uint32_t id;
} MMAL_COMPONENT_T;

typedef void (*MMAL_PORT_BH_CB_T)(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);

MMAL_STATUS_T mmal_component_create(const char* name, MMAL_COMPONENT_T** component);
// Disables every port still enabled, stops the component and frees it.
MMAL_STATUS_T mmal_component_destroy(MMAL_COMPONENT_T* component);
MMAL_STATUS_T mmal_component_enable(MMAL_COMPONENT_T* component);
MMAL_STATUS_T mmal_component_disable(MMAL_COMPONENT_T* component);

MMAL_STATUS_T mmal_port_format_commit(MMAL_PORT_T* port);
MMAL_STATUS_T mmal_port_enable(MMAL_PORT_T* port, MMAL_PORT_BH_CB_T callback);
MMAL_STATUS_T mmal_port_disable(MMAL_PORT_T* port);
// Returns every buffer the port holds to its pool.
MMAL_STATUS_T mmal_port_flush(MMAL_PORT_T* port);
// Output port: an empty buffer for the component to fill. Input port: data to consume.
MMAL_STATUS_T mmal_port_send_buffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
MMAL_POOL_T* mmal_port_pool_create(MMAL_PORT_T* port, unsigned int headers, uint32_t payload_size);
// Disables the port when it is still enabled, then destroys the pool.
void mmal_port_pool_destroy(MMAL_PORT_T* port, MMAL_POOL_T* pool);

// ---------------------------------------------------------------------------
// Connections: the output of one component feeding the input of another
// without the caller moving buffers.

#define MMAL_CONNECTION_FLAG_TUNNELLING 0x1u
#define MMAL_CONNECTION_FLAG_ALLOCATION_ON_INPUT 0x2u
#define MMAL_CONNECTION_FLAG_ALLOCATION_ON_OUTPUT 0x4u

struct MMAL_CONNECTION_T;
typedef void (*MMAL_CONNECTION_CALLBACK_T)(struct MMAL_CONNECTION_T* connection);

typedef struct MMAL_CONNECTION_T {
    void* user_data;
    MMAL_CONNECTION_CALLBACK_T callback;
    uint32_t is_enabled;
    uint32_t flags;
    MMAL_PORT_T* in;
    MMAL_PORT_T* out;
    MMAL_POOL_T* pool;
    MMAL_QUEUE_T* queue;
    const char* name;
} MMAL_CONNECTION_T;

MMAL_STATUS_T mmal_connection_create(
    MMAL_CONNECTION_T** connection, MMAL_PORT_T* out, MMAL_PORT_T* in, uint32_t flags);
MMAL_STATUS_T mmal_connection_enable(MMAL_CONNECTION_T* connection);
MMAL_STATUS_T mmal_connection_disable(MMAL_CONNECTION_T* connection);
MMAL_STATUS_T mmal_connection_destroy(MMAL_CONNECTION_T* connection);

// ---------------------------------------------------------------------------
// Parameters. Every record starts with the header; size is the size of the
// whole record. Setting a parameter of a known identifier with another size
// fails with MMAL_EINVAL.

typedef struct MMAL_PARAMETER_HEADER_T {
    uint32_t id;
    uint32_t size;
} MMAL_PARAMETER_HEADER_T;

#define MMAL_PARAMETER_GROUP_COMMON (0u << 16)
#define MMAL_PARAMETER_GROUP_CAMERA (1u << 16)
#define MMAL_PARAMETER_GROUP_VIDEO (2u << 16)

enum {
    // common
    MMAL_PARAMETER_CHANGE_EVENT_REQUEST = MMAL_PARAMETER_GROUP_COMMON + 0x0D,

    // camera
    MMAL_PARAMETER_ROTATION = 0x10002,
    MMAL_PARAMETER_AWB_MODE = 0x10005,
    MMAL_PARAMETER_IMAGE_EFFECT = 0x10006,
    MMAL_PARAMETER_COLOUR_EFFECT = 0x10007,
    MMAL_PARAMETER_FLICKER_AVOID = 0x10008,
    MMAL_PARAMETER_EXPOSURE_COMP = 0x1000D,
    MMAL_PARAMETER_MIRROR = 0x1000F,
    MMAL_PARAMETER_CAMERA_NUM = 0x10010,
    MMAL_PARAMETER_CAPTURE = 0x10011,
    MMAL_PARAMETER_EXPOSURE_MODE = 0x10012,
    MMAL_PARAMETER_EXP_METERING_MODE = 0x10013,
    MMAL_PARAMETER_CAMERA_CONFIG = 0x10015,
    MMAL_PARAMETER_VIDEO_STABILISATION = 0x1001D,
    MMAL_PARAMETER_INPUT_CROP = 0x10025,
    MMAL_PARAMETER_DYNAMIC_RANGE_COMPRESSION = 0x1002A,
    MMAL_PARAMETER_SHARPNESS = 0x1002C,
    MMAL_PARAMETER_CONTRAST = 0x1002D,
    MMAL_PARAMETER_BRIGHTNESS = 0x1002E,
    MMAL_PARAMETER_SATURATION = 0x1002F,
    MMAL_PARAMETER_ISO = 0x10030,
    MMAL_PARAMETER_CAPTURE_STATS_PASS = 0x10036,
    MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG = 0x10037,
    MMAL_PARAMETER_SHUTTER_SPEED = 0x10043,
    MMAL_PARAMETER_CUSTOM_AWB_GAINS = 0x10044,
    MMAL_PARAMETER_CAMERA_SETTINGS = 0x10045,
    MMAL_PARAMETER_ANNOTATE = 0x10049,
    MMAL_PARAMETER_STEREOSCOPIC_MODE = 0x1004A,
    MMAL_PARAMETER_FPS_RANGE = 0x10050,
    MMAL_PARAMETER_ANALOG_GAIN = 0x10059,
    MMAL_PARAMETER_DIGITAL_GAIN = 0x1005A,

    // video
    MMAL_PARAMETER_DISPLAYREGION = 0x20000,
    MMAL_PARAMETER_PROFILE = 0x20002,
    MMAL_PARAMETER_INTRAPERIOD = 0x20003,
    MMAL_PARAMETER_VIDEO_INTRA_REFRESH = 0x2000C,
    MMAL_PARAMETER_VIDEO_IMMUTABLE_INPUT = 0x2000D,
    MMAL_PARAMETER_VIDEO_ENCODE_MIN_QUANT = 0x20010,
    MMAL_PARAMETER_VIDEO_ENCODE_MAX_QUANT = 0x20011,
    MMAL_PARAMETER_VIDEO_ENCODE_INITIAL_QUANT = 0x20017,
    MMAL_PARAMETER_VIDEO_ENCODE_INLINE_HEADER = 0x2002A,
    MMAL_PARAMETER_VIDEO_ENCODE_INLINE_VECTORS = 0x2002C,
};

typedef struct MMAL_PARAMETER_BOOLEAN_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_BOOL_T enable;
} MMAL_PARAMETER_BOOLEAN_T;

typedef struct MMAL_PARAMETER_UINT32_T {
    MMAL_PARAMETER_HEADER_T hdr;
    uint32_t value;
} MMAL_PARAMETER_UINT32_T;

typedef struct MMAL_PARAMETER_INT32_T {
    MMAL_PARAMETER_HEADER_T hdr;
    int32_t value;
} MMAL_PARAMETER_INT32_T;

typedef struct MMAL_PARAMETER_RATIONAL_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_RATIONAL_T value;
} MMAL_PARAMETER_RATIONAL_T;

typedef enum {
    MMAL_PARAM_EXPOSUREMODE_OFF = 0,
    MMAL_PARAM_EXPOSUREMODE_AUTO = 1,
    MMAL_PARAM_EXPOSUREMODE_NIGHT = 2,
    MMAL_PARAM_EXPOSUREMODE_NIGHTPREVIEW = 3,
    MMAL_PARAM_EXPOSUREMODE_BACKLIGHT = 4,
    MMAL_PARAM_EXPOSUREMODE_SPOTLIGHT = 5,
    MMAL_PARAM_EXPOSUREMODE_SPORTS = 6,
    MMAL_PARAM_EXPOSUREMODE_SNOW = 7,
    MMAL_PARAM_EXPOSUREMODE_BEACH = 8,
    MMAL_PARAM_EXPOSUREMODE_VERYLONG = 9,
    MMAL_PARAM_EXPOSUREMODE_FIXEDFPS = 10,
    MMAL_PARAM_EXPOSUREMODE_ANTISHAKE = 11,
    MMAL_PARAM_EXPOSUREMODE_FIREWORKS = 12,
    MMAL_PARAM_EXPOSUREMODE_MAX = 0x7FFFFFFF
} MMAL_PARAM_EXPOSUREMODE_T;

typedef struct MMAL_PARAMETER_EXPOSUREMODE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAM_EXPOSUREMODE_T value;
} MMAL_PARAMETER_EXPOSUREMODE_T;

typedef enum {
    MMAL_PARAM_EXPOSUREMETERINGMODE_AVERAGE = 0,
    MMAL_PARAM_EXPOSUREMETERINGMODE_SPOT = 1,
    MMAL_PARAM_EXPOSUREMETERINGMODE_BACKLIT = 2,
    MMAL_PARAM_EXPOSUREMETERINGMODE_MATRIX = 3,
    MMAL_PARAM_EXPOSUREMETERINGMODE_MAX = 0x7FFFFFFF
} MMAL_PARAM_EXPOSUREMETERINGMODE_T;

typedef struct MMAL_PARAMETER_EXPOSUREMETERINGMODE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAM_EXPOSUREMETERINGMODE_T value;
} MMAL_PARAMETER_EXPOSUREMETERINGMODE_T;

typedef enum {
    MMAL_PARAM_FLICKERAVOID_OFF = 0,
    MMAL_PARAM_FLICKERAVOID_AUTO = 1,
    MMAL_PARAM_FLICKERAVOID_50HZ = 2,
    MMAL_PARAM_FLICKERAVOID_60HZ = 3,
    MMAL_PARAM_FLICKERAVOID_MAX = 0x7FFFFFFF
} MMAL_PARAM_FLICKERAVOID_T;

typedef struct MMAL_PARAMETER_FLICKERAVOID_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAM_FLICKERAVOID_T value;
} MMAL_PARAMETER_FLICKERAVOID_T;

typedef enum {
    MMAL_PARAM_AWBMODE_OFF = 0,
    MMAL_PARAM_AWBMODE_AUTO = 1,
    MMAL_PARAM_AWBMODE_SUNLIGHT = 2,
    MMAL_PARAM_AWBMODE_CLOUDY = 3,
    MMAL_PARAM_AWBMODE_SHADE = 4,
    MMAL_PARAM_AWBMODE_TUNGSTEN = 5,
    MMAL_PARAM_AWBMODE_FLUORESCENT = 6,
    MMAL_PARAM_AWBMODE_INCANDESCENT = 7,
    MMAL_PARAM_AWBMODE_FLASH = 8,
    MMAL_PARAM_AWBMODE_HORIZON = 9,
    MMAL_PARAM_AWBMODE_MAX = 0x7FFFFFFF
} MMAL_PARAM_AWBMODE_T;

typedef struct MMAL_PARAMETER_AWBMODE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAM_AWBMODE_T value;
} MMAL_PARAMETER_AWBMODE_T;

typedef struct MMAL_PARAMETER_AWB_GAINS_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_RATIONAL_T r_gain;
    MMAL_RATIONAL_T b_gain;
} MMAL_PARAMETER_AWB_GAINS_T;

typedef enum {
    MMAL_PARAM_IMAGEFX_NONE = 0,
    MMAL_PARAM_IMAGEFX_NEGATIVE = 1,
    MMAL_PARAM_IMAGEFX_SOLARIZE = 2,
    MMAL_PARAM_IMAGEFX_SKETCH = 3,
    MMAL_PARAM_IMAGEFX_DENOISE = 4,
    MMAL_PARAM_IMAGEFX_EMBOSS = 5,
    MMAL_PARAM_IMAGEFX_BLUR = 6,
    MMAL_PARAM_IMAGEFX_MAX = 0x7FFFFFFF
} MMAL_PARAM_IMAGEFX_T;

typedef struct MMAL_PARAMETER_IMAGEFX_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAM_IMAGEFX_T value;
} MMAL_PARAMETER_IMAGEFX_T;

typedef struct MMAL_PARAMETER_COLOURFX_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_BOOL_T enable;
    uint32_t u;
    uint32_t v;
} MMAL_PARAMETER_COLOURFX_T;

typedef enum {
    MMAL_PARAM_MIRROR_NONE = 0,
    MMAL_PARAM_MIRROR_VERTICAL = 1,
    MMAL_PARAM_MIRROR_HORIZONTAL = 2,
    MMAL_PARAM_MIRROR_BOTH = 3,
    MMAL_PARAM_MIRROR_MAX = 0x7FFFFFFF
} MMAL_PARAM_MIRROR_T;

typedef struct MMAL_PARAMETER_MIRROR_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAM_MIRROR_T value;
} MMAL_PARAMETER_MIRROR_T;

// Normalised sensor rectangle, each value × 65536.
typedef struct MMAL_PARAMETER_INPUT_CROP_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_RECT_T rect;
} MMAL_PARAMETER_INPUT_CROP_T;

typedef enum {
    MMAL_PARAMETER_DRC_STRENGTH_OFF = 0,
    MMAL_PARAMETER_DRC_STRENGTH_LOW = 1,
    MMAL_PARAMETER_DRC_STRENGTH_MEDIUM = 2,
    MMAL_PARAMETER_DRC_STRENGTH_HIGH = 3,
    MMAL_PARAMETER_DRC_STRENGTH_MAX = 0x7FFFFFFF
} MMAL_PARAMETER_DRC_STRENGTH_T;

typedef struct MMAL_PARAMETER_DRC_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_PARAMETER_DRC_STRENGTH_T strength;
} MMAL_PARAMETER_DRC_T;

// The annotation drawn into the picture (312 bytes).
typedef struct MMAL_PARAMETER_CAMERA_ANNOTATE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_BOOL_T enable;
    uint32_t show_flags; // which capture values are drawn (shutter, gains, frame number, ...)
    char text[256];
    uint32_t text_size;
    int32_t text_colour;       // -1: default
    int32_t background_colour; // -1: none
    uint8_t reserved[28];
} MMAL_PARAMETER_CAMERA_ANNOTATE_T;

typedef enum {
    MMAL_STEREOSCOPIC_MODE_NONE = 0,
    MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE = 1,
    MMAL_STEREOSCOPIC_MODE_TOP_BOTTOM = 2,
    MMAL_STEREOSCOPIC_MODE_MAX = 0x7FFFFFFF
} MMAL_STEREOSCOPIC_MODE_T;

typedef struct MMAL_PARAMETER_STEREOSCOPIC_MODE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_STEREOSCOPIC_MODE_T mode;
    MMAL_BOOL_T decimate;
    MMAL_BOOL_T swap_eyes;
} MMAL_PARAMETER_STEREOSCOPIC_MODE_T;

typedef enum {
    MMAL_PARAM_TIMESTAMP_MODE_ZERO = 0,
    MMAL_PARAM_TIMESTAMP_MODE_RAW_STC = 1,
    MMAL_PARAM_TIMESTAMP_MODE_RESET_STC = 2,
    MMAL_PARAMETER_CAMERA_CONFIG_TIMESTAMP_MODE_MAX = 0x7FFFFFFF
} MMAL_PARAMETER_CAMERA_CONFIG_TIMESTAMP_MODE_T;

typedef struct MMAL_PARAMETER_CAMERA_CONFIG_T {
    MMAL_PARAMETER_HEADER_T hdr;
    uint32_t max_stills_w;
    uint32_t max_stills_h;
    uint32_t stills_yuv422;
    uint32_t one_shot_stills;
    uint32_t max_preview_video_w;
    uint32_t max_preview_video_h;
    uint32_t num_preview_video_frames;
    uint32_t stills_capture_circular_buffer_height;
    uint32_t fast_preview_resume;
    MMAL_PARAMETER_CAMERA_CONFIG_TIMESTAMP_MODE_T use_stc_timestamp;
} MMAL_PARAMETER_CAMERA_CONFIG_T;

typedef struct MMAL_PARAMETER_FPS_RANGE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_RATIONAL_T fps_low;
    MMAL_RATIONAL_T fps_high;
} MMAL_PARAMETER_FPS_RANGE_T;

// What the camera reports in a parameter-changed event when asked to.
typedef struct MMAL_PARAMETER_CAMERA_SETTINGS_T {
    MMAL_PARAMETER_HEADER_T hdr;
    uint32_t exposure; // microseconds
    MMAL_RATIONAL_T analog_gain;
    MMAL_RATIONAL_T digital_gain;
    MMAL_RATIONAL_T awb_red_gain;
    MMAL_RATIONAL_T awb_blue_gain;
    uint32_t focus_position;
} MMAL_PARAMETER_CAMERA_SETTINGS_T;

typedef struct MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T {
    MMAL_PARAMETER_HEADER_T hdr;
    uint32_t change_id; // the parameter to report
    MMAL_BOOL_T enable;
} MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T;

// The data of an MMAL_EVENT_PARAMETER_CHANGED buffer: the parameter record itself.
typedef struct MMAL_EVENT_PARAMETER_CHANGED_T {
    MMAL_PARAMETER_HEADER_T hdr;
} MMAL_EVENT_PARAMETER_CHANGED_T;

// The data of an MMAL_EVENT_ERROR buffer.
typedef struct MMAL_EVENT_ERROR_T {
    MMAL_STATUS_T status;
} MMAL_EVENT_ERROR_T;

#define MMAL_DISPLAY_SET_NONE 0x0u
#define MMAL_DISPLAY_SET_NUM 0x1u
#define MMAL_DISPLAY_SET_FULLSCREEN 0x2u
#define MMAL_DISPLAY_SET_TRANSFORM 0x4u
#define MMAL_DISPLAY_SET_DEST_RECT 0x8u
#define MMAL_DISPLAY_SET_SRC_RECT 0x10u
#define MMAL_DISPLAY_SET_MODE 0x20u
#define MMAL_DISPLAY_SET_PIXEL 0x40u
#define MMAL_DISPLAY_SET_NOASPECT 0x80u
#define MMAL_DISPLAY_SET_LAYER 0x100u
#define MMAL_DISPLAY_SET_COPYPROTECT 0x200u
#define MMAL_DISPLAY_SET_ALPHA 0x400u

// Where and how a render component shows its input (84 bytes).
typedef struct MMAL_DISPLAYREGION_T {
    MMAL_PARAMETER_HEADER_T hdr;
    uint32_t set; // MMAL_DISPLAY_SET_ flags of the fields that apply
    uint32_t display_num;
    MMAL_BOOL_T fullscreen;
    uint32_t transform;
    MMAL_RECT_T dest_rect;
    MMAL_RECT_T src_rect;
    MMAL_BOOL_T noaspect;
    uint32_t mode;
    uint32_t pixel_x;
    uint32_t pixel_y;
    int32_t layer;
    MMAL_BOOL_T copyprotect_required;
    uint32_t alpha;
} MMAL_DISPLAYREGION_T;

typedef enum {
    MMAL_VIDEO_PROFILE_H264_BASELINE = 25,
    MMAL_VIDEO_PROFILE_H264_MAIN = 26,
    MMAL_VIDEO_PROFILE_H264_EXTENDED = 27,
    MMAL_VIDEO_PROFILE_H264_HIGH = 28,
    MMAL_VIDEO_PROFILE_H264_CONSTRAINED_BASELINE = 32,
    MMAL_VIDEO_PROFILE_MAX = 0x7FFFFFFF
} MMAL_VIDEO_PROFILE_T;

typedef enum {
    MMAL_VIDEO_LEVEL_H264_4 = 28,
    MMAL_VIDEO_LEVEL_H264_41 = 29,
    MMAL_VIDEO_LEVEL_H264_42 = 30,
    MMAL_VIDEO_LEVEL_MAX = 0x7FFFFFFF
} MMAL_VIDEO_LEVEL_T;

typedef struct MMAL_PARAMETER_VIDEO_PROFILE_T {
    MMAL_PARAMETER_HEADER_T hdr;
    struct {
        MMAL_VIDEO_PROFILE_T profile;
        MMAL_VIDEO_LEVEL_T level;
    } profile[1];
} MMAL_PARAMETER_VIDEO_PROFILE_T;

typedef enum {
    MMAL_VIDEO_INTRA_REFRESH_CYCLIC = 0,
    MMAL_VIDEO_INTRA_REFRESH_ADAPTIVE = 1,
    MMAL_VIDEO_INTRA_REFRESH_BOTH = 2,
    MMAL_VIDEO_INTRA_REFRESH_CYCLIC_MROWS = 0x7F000001,
    MMAL_VIDEO_INTRA_REFRESH_MAX = 0x7FFFFFFF
} MMAL_VIDEO_INTRA_REFRESH_T;

// 28 bytes.
typedef struct MMAL_PARAMETER_VIDEO_INTRA_REFRESH_T {
    MMAL_PARAMETER_HEADER_T hdr;
    MMAL_VIDEO_INTRA_REFRESH_T refresh_mode;
    uint32_t air_mbs;
    uint32_t air_ref;
    uint32_t cir_mbs;
    uint32_t pir_mbs;
} MMAL_PARAMETER_VIDEO_INTRA_REFRESH_T;

// Sets a parameter on a port (the control port for component-wide settings).
MMAL_STATUS_T mmal_port_parameter_set(MMAL_PORT_T* port, const MMAL_PARAMETER_HEADER_T* param);
// Reads the last value set into the record (hdr.id and hdr.size filled in by the
// caller); MMAL_ENOSYS when the parameter was never set on that port.
MMAL_STATUS_T mmal_port_parameter_get(MMAL_PORT_T* port, MMAL_PARAMETER_HEADER_T* param);

MMAL_STATUS_T mmal_port_parameter_set_boolean(MMAL_PORT_T* port, uint32_t id, MMAL_BOOL_T value);
MMAL_STATUS_T mmal_port_parameter_get_boolean(MMAL_PORT_T* port, uint32_t id, MMAL_BOOL_T* value);
MMAL_STATUS_T mmal_port_parameter_set_uint32(MMAL_PORT_T* port, uint32_t id, uint32_t value);
MMAL_STATUS_T mmal_port_parameter_get_uint32(MMAL_PORT_T* port, uint32_t id, uint32_t* value);
MMAL_STATUS_T mmal_port_parameter_set_int32(MMAL_PORT_T* port, uint32_t id, int32_t value);
MMAL_STATUS_T mmal_port_parameter_get_int32(MMAL_PORT_T* port, uint32_t id, int32_t* value);
MMAL_STATUS_T mmal_port_parameter_set_rational(MMAL_PORT_T* port, uint32_t id, MMAL_RATIONAL_T value);
MMAL_STATUS_T mmal_port_parameter_get_rational(MMAL_PORT_T* port, uint32_t id, MMAL_RATIONAL_T* value);

// Whether the RGB24 and BGR24 encodings of the camera carry their pixels in the
// order their names say (they do here: RGB24 frames are red, green, blue).
int mmal_util_rgb_order_fixed(MMAL_PORT_T* port);
