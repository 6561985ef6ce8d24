/*
 * Holds a checker's name, store and parameter handler; clearFlag writes 0 under the checker's name
 * into the data-collection event table.
 */
#include "camera/DataCollectionEventCheckerInterface.h"

#include "params/ParamHandler.h"

DataCollectionEventCheckerInterface::DataCollectionEventCheckerInterface(std::string name, DataCollectionStore* store,
                                                                         ParamHandler& handler)
    : name(std::move(name)), store(store), paramHandler(handler)
{
}

void DataCollectionEventCheckerInterface::clearFlag()
{
    paramHandler.getDataCollectionEventTable().update(name, 0);
}
