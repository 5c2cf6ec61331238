#include "uMacPasteboard.h"

#import <AppKit/AppKit.h>

// Not compiled with ARC: every object made here is autoreleased inside the function's own pool.
// AppKit reports a pasteboard it cannot serve by raising an exception; here that is a refused
// write or an empty read, never the end of the server.

namespace qv {
namespace {

NSString* const kConcealedType = @"org.nspasteboard.ConcealedType";
NSString* const kTransientType = @"org.nspasteboard.TransientType";

NSString* StringFromUtf8(const std::string& text) {
    NSString* string = [[[NSString alloc] initWithBytes:text.data()
                                                 length:text.size()
                                               encoding:NSUTF8StringEncoding] autorelease];
    return string != nil ? string : @"";
}

std::string Utf8FromString(NSString* string) {
    if (string == nil) {
        return {};
    }
    const char* utf8 = [string UTF8String];
    return utf8 != nullptr ? std::string(utf8) : std::string();
}

// Clears the pasteboard and writes the items; their data is copied on writing.
bool WriteItems(NSArray* items) {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    if ([items count] == 0) {
        return true;
    }
    return [pasteboard writeObjects:items];
}

} // namespace

long MacPasteboardChangeCount() {
    @autoreleasepool {
        return [[NSPasteboard generalPasteboard] changeCount];
    }
}

bool MacWritePasteboardText(const std::u16string& text, bool concealed) {
    @autoreleasepool {
        @try {
            NSString* string = [NSString stringWithCharacters:reinterpret_cast<const unichar*>(text.data())
                                                       length:text.size()];
            NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
            if (![item setString:string forType:NSPasteboardTypeString]) {
                return false;
            }
            if (concealed) {
                NSData* empty = [NSData data];
                if (![item setData:empty forType:kConcealedType] || ![item setData:empty
                                                                           forType:kTransientType]) {
                    return false;
                }
            }
            return WriteItems([NSArray arrayWithObject:item]);
        } @catch (NSException*) {
            return false;
        }
    }
}

bool MacReadPasteboard(TClipboardContents& contents) {
    contents = {};
    @autoreleasepool {
        @try {
            NSArray* items = [[NSPasteboard generalPasteboard] pasteboardItems];
            std::size_t index = 0;
            for (NSPasteboardItem* item in items) {
                for (NSString* type in [item types]) {
                    NSData* data = [item dataForType:type];
                    if (data == nil) {
                        continue;
                    }
                    TClipboardFormat format;
                    format.MimeType = Utf8FromString(type);
                    format.Data.assign(static_cast<const char*>([data bytes]), [data length]);
                    format.Item = index;
                    contents.Formats.push_back(std::move(format));
                }
                ++index;
            }
            return true;
        } @catch (NSException*) {
            contents = {};
            return false;
        }
    }
}

bool MacWritePasteboard(const TClipboardContents& contents) {
    @autoreleasepool {
        @try {
            NSMutableArray* items = [NSMutableArray array];
            NSPasteboardItem* item = nil;
            std::size_t itemIndex = 0;
            for (const TClipboardFormat& format : contents.Formats) {
                if (item == nil || format.Item != itemIndex) {
                    item = [[[NSPasteboardItem alloc] init] autorelease];
                    [items addObject:item];
                    itemIndex = format.Item;
                }
                NSData* data = [NSData dataWithBytes:format.Data.data() length:format.Data.size()];
                if (![item setData:data forType:StringFromUtf8(format.MimeType)]) {
                    return false;
                }
            }
            return WriteItems(items);
        } @catch (NSException*) {
            return false;
        }
    }
}

std::string MacFrontmostBundleId() {
    @autoreleasepool {
        NSRunningApplication* application = [[NSWorkspace sharedWorkspace] frontmostApplication];
        return application != nil ? Utf8FromString([application bundleIdentifier]) : std::string();
    }
}

} // namespace qv
